/*
 * Names this platform's release asset and downloads a release into a temporary file from
 * createTemp while drawing progress. download streams the response into the file's descriptor,
 * with a callback that feeds a ProgressLine. Only a 200 reply hands the open file back; a
 * transport error or any other status fails instead.
 */
#include "opencode/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/http.hpp"
#include "base/text.hpp"
#include "opencode/temp_file.hpp"

namespace opencode {

namespace {

constexpr auto kDownloadTimeout = std::chrono::seconds(600);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

#if defined(__x86_64__)
constexpr std::string_view kArch = "amd64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "arm64";
#elif defined(__i386__)
constexpr std::string_view kArch = "386";
#else
// An unsupported processor still compiles, and assetName rejects it at run time.
constexpr std::string_view kArch = "unknown";
#endif

#ifdef __APPLE__
constexpr std::string_view kAssetFormat = "opencode-darwin-{}.zip";
#else
constexpr std::string_view kAssetFormat = "opencode-linux-{}.tar.gz";
#endif

// The download's progress on the line below the cursor, redrawn at most ten
// times a second and erased at the end. Draws nothing unless `out` is a terminal.
class ProgressLine {
public:
    // A null or non-terminal output turns every later draw and erase into a no-op.
    explicit ProgressLine(std::FILE* out) : out_(out && ::isatty(::fileno(out)) ? out : nullptr) {}
    ~ProgressLine() { erase(); }

    void update(int64_t received, int64_t total) {
        if (!out_) return;
        auto now = std::chrono::steady_clock::now();
        // The first update always draws; later ones within 100 ms of the last draw are skipped.
        if (drawn_ && now - lastDraw_ < kRedrawEvery) return;
        lastDraw_ = now;
        drawn_ = true;
        double seconds = std::chrono::duration<double>(now - start_).count();
        // A carriage return plus the erase-line escape redraws the same row in place.
        std::fprintf(out_, "\r\033[K%s", progressText(received, total, seconds).c_str());
        std::fflush(out_);
    }
    void erase() {
        if (!drawn_) return;
        std::fputs("\r\033[K", out_);
        std::fflush(out_);
        drawn_ = false;
    }

private:
    std::FILE* out_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace

base::Result<std::string> assetName() {
    // Maps the build's architecture to the asset's spelling: amd64 becomes x64, giving
    // "opencode-linux-x64.tar.gz". 386 has no entry.
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {{"amd64", "x64"}, {"arm64", "arm64"}};
    for (auto [arch, name] : kNames)
        if (arch == kArch) return fmt::format(fmt::runtime(kAssetFormat), name);
    return base::fail("unsupported architecture " + base::quote(kArch));
}

std::string progressText(int64_t received, int64_t total, double seconds) {
    constexpr double kMB = 1e6;
    // Decimal megabytes: 12,500,000 bytes after 3 s with an unknown total gives "12.5 MB  4.2
    // MB/s". Zero elapsed time shows a rate of 0.
    double rate = seconds > 0 ? static_cast<double>(received) / kMB / seconds : 0;
    if (total < 0) return fmt::format("{:.1f} MB  {:.1f} MB/s", static_cast<double>(received) / kMB, rate);
    return fmt::format("{:.1f} MB / {:.1f} MB  {:.1f} MB/s", static_cast<double>(received) / kMB,
                       static_cast<double>(total) / kMB, rate);
}

base::Result<TempFile> download(const std::string& url, std::FILE* progress) {
    auto tmp = createTemp("opencode-release-");
    if (!tmp) return base::fail(tmp.error());
    base::http::Request req;
    req.url = url;
    req.timeout = kDownloadTimeout;
    // Only the status of a failed download is shown; its page is not kept.
    req.maxBody = 0;
    base::Result<base::http::Response> resp = [&] {
        // Scoped inside the lambda so that the line is erased as soon as the transfer returns.
        ProgressLine line(progress);
        return base::http::sendToFile(req, tmp->fd(), [&](int64_t got, int64_t total) { line.update(got, total); });
    }();
    if (!resp) return base::fail(base::wrap("download opencode", resp.error()));
    if (resp->status != 200) return base::fail("download opencode: " + url + " returned " + resp->statusText);
    // Moves the open file out, so its descriptor now belongs to the caller.
    return std::move(*tmp);
}

}  // namespace opencode
