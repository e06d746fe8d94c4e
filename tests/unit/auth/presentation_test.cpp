// Styles, spinner, QR code and browser opener of the sign-in screen.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "auth/browser.hpp"
#include "auth/qr.hpp"
#include "auth/spinner.hpp"
#include "auth/style.hpp"
#include "base/fs.hpp"
#include "base/proc.hpp"
#include "base/text.hpp"
#include "unit/auth/pty.hpp"
#include "unit/file_text.hpp"
#include "unit/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

class PresentationTest : public TempDirTest {};

// newStyle turns colour on only for a terminal stream while NO_COLOR is unset or empty;
// NO_COLOR=1, a regular temporary file or a null stream each give off.
TEST_F(PresentationTest, StyleIsOnOnlyOnATerminalWithoutNoColor) {
    Pty pty;
    ASSERT_NE(pty.writer, nullptr);
    std::FILE* file = std::tmpfile();
    struct Case {
        std::FILE* w;
        const char* noColor;  // nullptr: unset
        bool on;
    } cases[] = {
        {pty.writer, nullptr, true}, {pty.writer, "", true}, {pty.writer, "1", false},
        {file, nullptr, false},      {nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        if (c.noColor) setEnv("NO_COLOR", c.noColor);
        else unsetEnv("NO_COLOR");
        EXPECT_EQ(auth::newStyle(c.w).on, c.on) << (c.w == file) << " " << (c.noColor ? c.noColor : "unset");
    }
    std::fclose(file);
}

TEST_F(PresentationTest, DecorationsNestByComposition) {
    auth::style on{true}, off{false};
    // Each decoration appends its own reset, so accent nested inside bold ends with two resets
    // rather than one shared one; accent uses the 24-bit foreground form 38;2;R;G;B.
    EXPECT_EQ(on.bold(on.accent("nuvra-agent")), "\033[1m\033[38;2;120;160;179mnuvra-agent\033[0m\033[0m");
    EXPECT_EQ(on.dim("code:"), "\033[2mcode:\033[0m");
    // wrap emits its start code and reset even around empty text.
    EXPECT_EQ(on.wrap("4", ""), "\033[4m\033[0m");
    // With the style off every decoration returns the text unchanged, nested or not.
    EXPECT_EQ(off.bold(off.accent("nuvra-agent")), "nuvra-agent");
}

// On a regular file the spinner prints its label once, indented two spaces and ended by a newline,
// with no escape codes although the style is on; a 1 ms interval over 20 ms would give many frames
// on a terminal, so a single line shows that no ticking happened.
TEST_F(PresentationTest, SpinnerOffATerminalIsOnePlainLine) {
    std::FILE* file = std::tmpfile();
    auto stop = auth::startSpinner(file, auth::style{true}, "Waiting\u2026", 1ms);
    std::this_thread::sleep_for(20ms);
    stop();
    EXPECT_EQ(writtenText(file), "  Waiting\u2026\n");
    std::fclose(file);
}

TEST_F(PresentationTest, SpinnerStoppedBeforeTheFirstTickOnlyErases) {
    Pty pty;
    // A 10 s interval makes sure stop runs before any frame is drawn.
    auto stop = auth::startSpinner(pty.writer, auth::style{true}, "Waiting", 10s);
    stop();
    // stop returns only after the erase was written.
    EXPECT_EQ(pty.drain(0ms), "\r\033[K");
}

TEST_F(PresentationTest, SpinnerFramesCycleAndTheLineIsErasedOnStop) {
    Pty pty;
    auth::style s{true};
    auto stop = auth::startSpinner(pty.writer, s, "Waiting", 20ms);
    std::string out;
    // Every frame ends with a space, the dimmed label and a space, so frames differ only in the
    // accented glyph.
    const std::string frameTail = " " + s.dim("Waiting") + " ";
    // At least eleven frames, so the second frame comes round again.
    auto frameCount = [&] {
        size_t n = 0;
        // Counts frame starts; the closing erase has ESC after its carriage return, not two
        // spaces, so it is never counted.
        for (size_t p = out.find("\r  "); p != std::string::npos; p = out.find("\r  ", p + 1)) ++n;
        return n;
    };
    // Drains in 5 ms steps for up to about 2 s, until eleven frames have arrived.
    for (int i = 0; i < 400 && frameCount() < 11; ++i) out += pty.drain(5ms);
    stop();
    out += pty.drain();
    ASSERT_TRUE(out.ends_with("\r\033[K")) << out;
    const char* frames[] = {"\u280B", "\u2819", "\u2839", "\u2838", "\u283C",
                            "\u2834", "\u2826", "\u2827", "\u2807", "\u280F"};
    // The erase \r ESC [ K is four bytes, so this strips exactly the trailing erase and leaves
    // only frames.
    std::string body = out.substr(0, out.size() - 4);
    size_t pos = 0;
    int n = 0;
    // Walks the output one frame at a time, requiring glyph n % 10 at step n; with ten glyphs,
    // frame n = 10 must show frames[0] again, so a spinner that sticks on its last glyph or skips
    // one fails here.
    while (pos < body.size()) {
        std::string frame = "\r  " + s.accent(frames[n % 10]) + frameTail;
        ASSERT_EQ(body.compare(pos, frame.size(), frame), 0) << "frame " << n << " in " << body;
        pos += frame.size();
        ++n;
    }
    EXPECT_GE(n, 11);
}

TEST_F(PresentationTest, SpinnerFramesArePlainWithoutStyle) {
    Pty pty;
    auto stop = auth::startSpinner(pty.writer, auth::style{false}, "Waiting", 20ms);
    std::string out;
    for (int i = 0; i < 100 && out.find("\u2819") == std::string::npos; ++i) out += pty.drain(5ms);
    stop();
    out += pty.drain();
    // Without style neither glyph nor label carries escape codes, and the first two frames appear
    // in order.
    EXPECT_TRUE(out.starts_with("\r  \u280B Waiting \r  \u2819 Waiting ")) << out;
    // The only escape left is the final ESC [ K, which starts three bytes before the end.
    EXPECT_EQ(out.find("\033["), out.size() - 3) << out;
}

TEST_F(PresentationTest, HalfBlocksMapModulePairsWithALightQuietZone) {
    // With the quiet zone the rows are LLLLL / LDLDL / LLDLL / LDDLL / LLLLL; the
    // odd last row is paired with light padding.
    std::vector<std::vector<bool>> dark = {{true, false, true}, {false, true, false}, {true, true, false}};
    // Each character covers two module rows and its glyph paints the light halves: light over
    // light is a full block, light over dark the upper half block, dark over dark a space; for
    // example rows LLDLL over LDDLL give full, upper half, space, full, full.
    EXPECT_EQ(auth::drawHalfBlocks(dark),
              "\u2588\u2580\u2588\u2580\u2588\n"
              "\u2588\u2580 \u2588\u2588\n"
              "\u2588\u2588\u2588\u2588\u2588\n");
    // Dark above light is the lower half block.
    EXPECT_EQ(auth::drawHalfBlocks({{true, true}, {true, true}}), "\u2588\u2580\u2580\u2588\n\u2588\u2584\u2584\u2588\n");
}

// The modules as the qrencode tool draws them ("##" dark, "  " light), as an
// outside reference for the library calls.
std::vector<std::vector<bool>> referenceModules(const std::string& text) {
    // -m 0 drops the margin and -l L picks the lowest error-correction level; the test expects
    // encodeQR to equal this grid, so it returns modules at that level with no quiet zone.
    auto run = base::proc::run("qrencode", {"qrencode", "-t", "ASCII", "-m", "0", "-l", "L", text}, {.capture = true});
    // A missing tool or a failed run gives an empty grid, which the caller reports as the tool
    // being missing.
    if (!run || run->status != 0) return {};
    std::vector<std::vector<bool>> rows;
    std::istringstream in(run->out);
    for (std::string line; std::getline(in, line);) {
        std::vector<bool> row;
        // qrencode prints each module as two characters, so every second character is sampled; i +
        // 1 < size + 1 is the same as i < size.
        for (size_t i = 0; i + 1 < line.size() + 1; i += 2) row.push_back(line[i] == '#');
        rows.push_back(row);
    }
    return rows;
}

TEST_F(PresentationTest, QRModulesMatchTheReferenceEncoder) {
    const std::string link = "https://127.0.0.1:47805/application/o/nuvra-agent/device?user_code=WXYZ-1234";
    auto modules = auth::encodeQR(link);
    ASSERT_TRUE(modules) << "libqrencode.so.4 could not be loaded";
    auto reference = referenceModules(link);
    ASSERT_FALSE(reference.empty()) << "the qrencode tool is missing";
    EXPECT_EQ(*modules, reference);
}

TEST_F(PresentationTest, QRIsDrawnOnlyOnATerminal) {
    const std::string link = "https://idp/device?user_code=AB";
    std::FILE* file = std::tmpfile();
    // renderQR writes nothing to a stream that is not a terminal.
    auth::renderQR(file, link);
    EXPECT_EQ(writtenText(file), "");
    std::fclose(file);

    Pty pty;
    auth::renderQR(pty.writer, link);
    auto modules = auth::encodeQR(link);
    ASSERT_TRUE(modules);
    // On a terminal the output is exactly the half-block drawing of the encoded modules, with
    // nothing before or after it.
    EXPECT_EQ(pty.drain(), auth::drawHalfBlocks(*modules));
}

TEST_F(PresentationTest, BrowserOpenerGetsTheLinkAsOneArgument) {
    // A shell script named xdg-open, in the only directory on PATH, records the arguments the
    // opener is started with.
    std::string bin = dir + "/bin";
    ::mkdir(bin.c_str(), 0755);
    std::string opener = bin + "/xdg-open";
    std::string record = dir + "/opened";
    {
        std::ofstream script(opener);
        // The script writes the argument count and then each argument, each followed by |, to a
        // temporary file and moves it into place, so the polling reader never sees a half-written
        // record.
        script << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << record << ".tmp'\n/bin/mv '" << record << ".tmp' '" << record
               << "'\n";
    }
    ::chmod(opener.c_str(), 0755);
    setEnv("PATH", bin);
    // The link holds a space, an ampersand and a $( ) substitution; the expected record 1|link|
    // shows it reached the opener as one argument with none of these interpreted by a shell.
    const std::string link = "https://idp/device?user_code=AB CD&x=$(touch pwned)";
    EXPECT_TRUE(auth::openBrowser(link));
    std::string got;
    // The opener can finish after openBrowser returns, so the record is polled for up to about 2
    // s.
    for (int i = 0; i < 200 && got.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        std::ifstream in(record);
        std::getline(in, got);
    }
    EXPECT_EQ(got, "1|" + link + "|");

    // With no xdg-open on PATH, openBrowser reports failure.
    setEnv("PATH", dir + "/empty");
    EXPECT_FALSE(auth::openBrowser(link));
}

TEST_F(PresentationTest, TheOpenerGetsOnlyWebLinksAndNoneOfTheLaunchersSecrets) {
    std::string bin = dir + "/bin";
    ::mkdir(bin.c_str(), 0755);
    std::string record = dir + "/opened";
    {
        std::ofstream script(bin + "/xdg-open");
        // ${NUVRA_LLM_API_KEY-unset} prints unset only when the variable is absent; set to an
        // empty string it would print nothing, so key=unset requires the variable to be removed
        // from the opener's environment, not blanked.
        script << "#!/bin/sh\nprintf '%s|' \"$@\" \"key=${NUVRA_LLM_API_KEY-unset}\" > '" << record << ".tmp'\n/bin/mv '"
               << record << ".tmp' '" << record << "'\n";
    }
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    setEnv("PATH", bin);
    // The variable is set in this process, so only the opener's own environment can hide it.
    setEnv("NUVRA_LLM_API_KEY", "sk-secret");
    // Waits for a record, then deletes it so the next link starts with no record.
    auto opened = [&] {
        std::string got;
        for (int i = 0; i < 200 && got.empty(); ++i) {
            std::this_thread::sleep_for(10ms);
            std::ifstream in(record);
            std::getline(in, got);
        }
        ::unlink(record.c_str());
        return got;
    };

    // Rejected are option-like text, non-web schemes, an empty or missing host, a scheme that only
    // begins with https, and links holding an ESC, BEL or newline byte.
    for (const char* link : {"-x", "--help=https://idp/device", "file:///etc/passwd", "javascript:alert(1)",
                             "ftp://idp/device", "https://", "https:///etc/passwd", "httpsx://idp",
                             "https://idp/device\x1b]52;c;eA==\x07", "https://idp/\ndevice"}) {
        EXPECT_FALSE(auth::openBrowser(link)) << base::quote(link);
    }
    // Anything started by mistake would have written its record by now.
    std::this_thread::sleep_for(200ms);
    // If a record does exist, the failure message shows what the opener was given.
    EXPECT_FALSE(base::exists(record)) << opened();

    // The scheme is matched without regard to case, and a port is allowed.
    for (const char* link : {"https://idp/device?user_code=AB-CD", "HTTP://127.0.0.1:8080/device"}) {
        EXPECT_TRUE(auth::openBrowser(link)) << link;
        EXPECT_EQ(opened(), std::string(link) + "|key=unset|");
    }
}

}  // namespace
