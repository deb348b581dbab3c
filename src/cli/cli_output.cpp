/*
 * Keeps one process-wide State behind a mutex: the JSON flag, the finished flag and the result
 * fields collected so far. Every line goes through emit, which picks the stream from the mode.
 * cliFinish writes the result object once and sets finished; after that, JSON-mode lines go to
 * stderr as text and events are dropped. cliSetJsonOutput has to be called before anything is
 * printed, or the first lines come out in text mode.
 */
#include "cli_output.h"

#include <cstdio>
#include <mutex>

namespace {

struct State {
    std::mutex mutex;
    bool json = false;
    bool finished = false;
    nlohmann::json result = nlohmann::json::object();
};

State& state()
{
    // Built on first use; C++ makes that first construction thread-safe.
    static State s;
    return s;
}

void writeLine(FILE* stream, const std::string& text)
{
    std::fputs(text.c_str(), stream);
    std::fputc('\n', stream);
    // Flushed after each line, so every line leaves the process at once and in the order it was
    // written.
    std::fflush(stream);
}

// Texts from the dongle may be anything; a bad byte must not end the run.
std::string dump(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Text lines always, JSON while the run is on; after the result only text on stderr.
void emit(const char* event, FILE* text_stream, const QString& line)
{
    State& s = state();
    const std::string text = line.toStdString();
    // The lock is held across the write, so lines from different threads never mix within one
    // line.
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.json) {
        writeLine(text_stream, text);
    } else if (s.finished) {
        writeLine(stderr, text);
    } else {
        writeLine(stdout, dump({{"event", event}, {"text", text}}));
    }
}

}  // namespace

void cliSetJsonOutput(bool on)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().json = on;
}

bool cliJsonOutput()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().json;
}

void cliOut(const QString& line)
{
    emit("line", stdout, line);
}

void cliErr(const QString& line)
{
    emit("error", stderr, line);
}

void cliNotice(const QString& line)
{
    emit("notice", stderr, line);
}

void cliEvent(const nlohmann::json& event)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.json && !s.finished) {
        writeLine(stdout, dump(event));
    }
}

void cliEvent(const nlohmann::json& event, const QString& text)
{
    // The mode is read first and the lock released, because the mutex is not recursive and both
    // branches lock it again.
    if (cliJsonOutput()) {
        cliEvent(event);
    } else {
        cliOut(text);
    }
}

void cliResultField(const std::string& key, const nlohmann::json& value)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().result[key] = value;
}

int cliFinish(int code)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.json && !s.finished) {
        // What the shell sees: main's value is taken modulo 256.
        nlohmann::json result = {{"event", "result"}, {"code", code & 0xFF}};
        for (auto it = s.result.begin(); it != s.result.end(); ++it) {
            // Collected fields can never replace the event name or the code.
            if (it.key() != "event" && it.key() != "code") {
                result[it.key()] = it.value();
            }
        }
        writeLine(stdout, dump(result));
    }
    // Set in text mode too; a second call writes no second result object.
    s.finished = true;
    return code;
}

void cliWriteRaw(const std::string& text)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Dropped in JSON mode, so stdout holds only JSON lines; in text mode it is written even after
    // cliFinish.
    if (!s.json) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
}
