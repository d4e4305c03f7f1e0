/*
 * Carries log lines and diagnostic lines to their outputs. A log message is checked against the
 * minimum level, escaped, and handed under logMutex to the installed sink or to standard error. A
 * diagnostic line has its own switch, mutex and sink, and goes out as given, by default to
 * standard output. Level and switch are atomics, so a line that is turned off costs no lock.
 */
#include "base/log.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace orvia {

namespace {

std::atomic<LogLevel> minimumLevel{LogLevel::info};
std::mutex logMutex;
LogSink logSink;

std::atomic<bool> diagnosticsOn{false};
std::mutex diagnosticsMutex;
diagnostics::Sink diagnosticsSink;

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::notice: return "notice";
        case LogLevel::error: return "error";
        case LogLevel::fault: return "fault";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new level lacks a case.
    return "info";
}

// syslog priorities, read by journald from a "<n>" prefix.
int syslogPriority(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return 7;
        case LogLevel::info: return 6;
        case LogLevel::notice: return 5;
        case LogLevel::error: return 3;
        case LogLevel::fault: return 2;
    }
    return 6;
}

void writeToStandardError(const LogRecord& record) {
    // Looked up once, at the first line written here; later changes to the environment have no
    // effect.
    static const bool toJournal = std::getenv("JOURNAL_STREAM") != nullptr;
    std::string line;
    if (toJournal) {
        line += '<';
        line += std::to_string(syslogPriority(record.level));
        line += '>';
    }
    line += "[";
    line += record.subsystem;
    line += ":";
    line += record.category;
    line += "] ";
    line += levelName(record.level);
    line += ": ";
    line += record.message;
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Takes an unsigned byte: as a negative char, the bytes of other UTF-8 text would count as below
// 0x20.
bool isControlByte(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

// A C1 control character in UTF-8: 0xC2 followed by 0x80 to 0x9F.
bool isC1At(std::string_view text, std::size_t index) {
    // A 0xC2 at the very end of the text has no second byte and is not taken for a C1 character.
    return static_cast<unsigned char>(text[index]) == 0xc2 && index + 1 < text.size() &&
           static_cast<unsigned char>(text[index + 1]) >= 0x80 && static_cast<unsigned char>(text[index + 1]) <= 0x9f;
}

void appendHex(std::string& out, unsigned char byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += digits[byte >> 4];
    out += digits[byte & 0x0f];
}

}  // namespace

std::string escapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        if (isC1At(text, index)) {
            out += "\\u{";
            appendHex(out, static_cast<unsigned char>(text[++index]));
            out += '}';
        } else if (!isControlByte(byte)) {
            out += static_cast<char>(byte);
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            appendHex(out, byte);
        }
    }
    return out;
}

Logger::Logger(std::string category, std::string subsystem)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::log(LogLevel level, std::string_view message) const {
    // Relies on the enumerators standing in order of severity; a line at the minimum level itself
    // passes.
    if (level < minimumLevel.load()) return;
    const std::string escaped = escapeControlCharacters(message);
    // The record only holds views, into this logger and `escaped`, so a sink that keeps a line
    // must copy its text.
    const LogRecord record{level, subsystem_, category_, escaped};
    // Held through the sink's call. The mutex is not recursive: a sink that logs or calls
    // setLogSink would lock it twice.
    std::lock_guard lock(logMutex);
    if (logSink) {
        logSink(record);
    } else {
        writeToStandardError(record);
    }
}

void setMinimumLogLevel(LogLevel level) { minimumLevel = level; }

LogSink setLogSink(LogSink sink) {
    std::lock_guard lock(logMutex);
    // Waits for a line being delivered, so once this returns the previous sink gets no more lines
    // from here.
    return std::exchange(logSink, std::move(sink));
}

namespace diagnostics {

void setEnabled(bool enabled) { diagnosticsOn = enabled; }
bool enabled() { return diagnosticsOn.load(); }

void print(std::string_view line) {
    // Checked before the lock, so a line already past this point may still appear after
    // setEnabled(false).
    if (!enabled()) return;
    std::lock_guard lock(diagnosticsMutex);
    if (diagnosticsSink) {
        diagnosticsSink(line);
        return;
    }
    std::string text(line);
    text += "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

Sink setSink(Sink sink) {
    std::lock_guard lock(diagnosticsMutex);
    return std::exchange(diagnosticsSink, std::move(sink));
}

}  // namespace diagnostics
}  // namespace orvia
