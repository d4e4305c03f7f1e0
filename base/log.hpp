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
