#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace orvia {

enum class LogLevel { debug, info, notice, error, fault };

struct LogRecord {
    LogLevel level;
    std::string_view subsystem;
    std::string_view category;
    std::string_view message;
};

// A named log: lines go to standard error, one write each (journald keeps
// them with their priority when standard error is the journal).
//
// Messages often carry text from a phone (names, close reasons), so every
// message is passed through escapeControlCharacters before it reaches the
// sink: one message stays one line, and a peer cannot forge lines of its own
// or send escape sequences to a terminal.
class Logger {
public:
    static constexpr std::string_view hostSubsystem = "dev.lantrevo.orvia.mac";

    explicit Logger(std::string category, std::string subsystem = std::string(hostSubsystem));

    void log(LogLevel level, std::string_view message) const;
    void debug(std::string_view message) const { log(LogLevel::debug, message); }
    void info(std::string_view message) const { log(LogLevel::info, message); }
    void notice(std::string_view message) const { log(LogLevel::notice, message); }
    void error(std::string_view message) const { log(LogLevel::error, message); }
    void fault(std::string_view message) const { log(LogLevel::fault, message); }

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    std::string subsystem_;
    std::string category_;
};

// `text` with each C0 control character, DEL and each C1 control character
// (U+0080 to U+009F) written as an escape: "\n", "\r", "\t", else "\xHH" for
// a single byte and "\u{HH}" for a C1 character. Everything else, including
// other UTF-8 and bytes that are not UTF-8, is kept as it is.
std::string escapeControlCharacters(std::string_view text);

// Lines below this level are dropped (default: info).
void setMinimumLogLevel(LogLevel level);

// Replaces where log lines go (tests capture them); an empty sink restores
// standard error. The sink is called under a lock, one line at a time, and
// must not log. Returns the previous sink (empty for standard error).
using LogSink = std::function<void(const LogRecord&)>;
LogSink setLogSink(LogSink sink);

// Diagnostic lines on standard output, off unless the program turns them on
// (the "--diagnose-session" switch).
namespace diagnostics {

void setEnabled(bool enabled);
bool enabled();

// Writes `line` and a line break to standard output and flushes it, when
// enabled; otherwise nothing.
void print(std::string_view line);

// Replaces standard output as the destination (tests); an empty sink restores
// it. Returns the previous sink.
using Sink = std::function<void(std::string_view line)>;
Sink setSink(Sink sink);

}  // namespace diagnostics
}  // namespace orvia
