#include "auth/spinner.hpp"

#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/terminal.hpp"

namespace auth {

namespace {

constexpr std::string_view kFrames[] = {"\u280B", "\u2819", "\u2839", "\u2838", "\u283C",
                                        "\u2834", "\u2826", "\u2827", "\u2807", "\u280F"};

struct Spinner {
    std::mutex mu;
    std::condition_variable cv;
    bool stopping = false;
    std::thread task;

    // Only the last owner of the stop operation gets here; a caller that never
    // stopped still gets its line erased and the thread joined.
    ~Spinner() { stop(); }

    void stop() {
        {
            std::lock_guard lock(mu);
            stopping = true;
        }
        cv.notify_all();
        if (task.joinable()) task.join();
    }

    void run(std::FILE* w, style s, std::string message, std::chrono::milliseconds period) {
        auto next = std::chrono::steady_clock::now() + period;
        size_t counter = 0;
        std::unique_lock lock(mu);
        for (;;) {
            if (cv.wait_until(lock, next, [&] { return stopping; })) break;
            std::string line = "\r  " + s.accent(kFrames[counter % std::size(kFrames)]) + " " + s.dim(message) + " ";
            writeText(w, line);
            ++counter;
            next += period;
            // A ticker drops the ticks it could not deliver rather than bursting.
            auto now = std::chrono::steady_clock::now();
            while (next <= now) next += period;
        }
        writeText(w, "\r\033[K");
    }
};

}  // namespace

std::function<void()> startSpinner(std::FILE* w, const style& s, const std::string& message,
                                   std::chrono::milliseconds period) {
    if (!base::terminal::isTerminal(w)) {
        writeText(w, "  " + message + "\n");
        return [] {};
    }
    auto spinner = std::make_shared<Spinner>();
    Spinner* raw = spinner.get();
    spinner->task = std::thread([raw, w, s, message, period] { raw->run(w, s, message, period); });
    return [spinner] { spinner->stop(); };
}

}  // namespace auth
