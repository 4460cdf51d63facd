// The overwrite prompt end to end: the real program, a pseudo-terminal as
// its keyboard, and archives written by the tests. Each key is sent only
// after the program has switched the terminal to single-key mode.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/console_text.h"
#include "tests/support/run_program.h"
#include "tests/support/terminal_run.h"
#include "tools/pack/archive.h"

using namespace selfext;
using namespace selfext::test;

namespace {

// The contents and the times of the old file and the new one both differ, so a test can tell a
// file left alone from one written by either sign.
const std::string oldContents = "old contents, kept unless the answer is yes";
const std::string newContents = "new contents from the archive";
const time_t oldTime = 1000000000;  // 2001-09-09 01:46:40 UTC
// 2001-05-06 07:08:10 UTC as MS-DOS words, and the moment they name.
const uint16_t archiveDate = dosDate(2001, 5, 6);
// MS-DOS times count seconds in steps of two, so the even second 10 comes back exactly; an odd one
// would be rounded and miss archiveMoment.
const uint16_t archiveTime = dosTime(7, 8, 10);
const time_t archiveMoment = 989132890;

// lstat looks at the name itself, so a symbolic link gives its own time and not its target's. A
// missing file gives -1, which equals neither oldTime nor archiveMoment and so fails the
// comparison instead of passing unseen.
time_t modificationTime(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return -1;
    return info.st_mtime;
}

// Sets access and modification time alike, to a whole second, since modificationTime compares
// seconds only. A failed ASSERT leaves just this function, which must return void for it; the
// calling test is marked failed but runs on.
void setTimes(const std::string& path, time_t moment) {
    struct timespec times[2] = {{moment, 0}, {moment, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string readText(const std::string& path) {
    std::vector<uint8_t> bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Members made here share one date and time, which lets expectReplaced check any of them against
// archiveMoment.
ArchiveMember member(const std::string& name, const std::string& contents) {
    return storedMember(name, bytesOf(contents), archiveDate, archiveTime);
}

// A directory holding SETUP.EXE and an existing A.TXT that the archive's
// first member would replace.
struct PromptFixture {
    TempDir dir;

    // A.TXT is created whatever the members are. Its time is set last, because writing the file
    // sets it to the present.
    explicit PromptFixture(const std::vector<ArchiveMember>& members) {
        makeJoined(dir.path(), writeArchive(members));
        writeFileBytes(dir.file("A.TXT"), bytesOf(oldContents));
        setTimes(dir.file("A.TXT"), oldTime);
    }
    PromptFixture() : PromptFixture({member("A.TXT", newContents)}) {}

    // Each element of keys answers one question and may hold several bytes, as "\x1b[A" does.
    TerminalRunOptions options(std::vector<std::string> keys, bool outputToTerminal = true) const {
        TerminalRunOptions options;
        options.run.workDirectory = dir.path();
        // The archive's date words carry no time zone. With UTC fixed here they name archiveMoment
        // on any machine; in the machine's own zone the result would shift by its offset.
        options.run.environment = {{"TZ", "UTC0"}};
        options.run.timeoutSeconds = 60;
        options.outputToTerminal = outputToTerminal;
        options.keys = std::move(keys);
        return options;
    }

    // A file rewritten with the very bytes it held would pass the first check; its changed time
    // fails the second.
    void expectKept(const std::string& name) const {
        EXPECT_EQ(readText(dir.file(name)), oldContents) << name;
        EXPECT_EQ(modificationTime(dir.file(name)), oldTime) << name;
    }
    // Serves as well for a member that had no file before, such as NEW.TXT, as the checks look
    // only at what is there after the run.
    void expectReplaced(const std::string& name, const std::string& contents = newContents) const {
        EXPECT_EQ(readText(dir.file(name)), contents) << name;
        EXPECT_EQ(modificationTime(dir.file(name)), archiveMoment) << name;
    }
};

// Equal modes before and after would also be seen if the terminal had started out in single-key
// mode, so line editing and echo are first required to be on.
void expectTerminalLeftAsFound(const TerminalRunResult& result) {
    EXPECT_NE(result.localModesAfter & ICANON, 0u);
    EXPECT_NE(result.localModesAfter & ECHO, 0u);
    EXPECT_EQ(result.localModesAfter, result.localModesBefore);
}

struct KeyCase {
    // Becomes part of the test's name, so it must be unique in the list and hold only letters and
    // digits.
    const char* label;
    std::string sent;  // the bytes the key puts on the line
    std::string echo;  // what the program echoes for it
    bool replaces;
};

// Only a first byte of y or Y replaces the file. A whole escape sequence counts as one key and
// echoes a single NUL, while ESC alone echoes itself. The NUL is built with std::string(1, '\0')
// because the literal "\0" would turn into an empty string.
const std::vector<KeyCase> keyCases = {
    {"LowerY", "y", "y", true},
    {"UpperY", "Y", "Y", true},
    {"LowerN", "n", "n", false},
    {"Space", " ", " ", false},
    {"Enter", "\r", "\r", false},
    {"ArrowUp", "\x1b[A", std::string(1, '\0'), false},
    {"FunctionKeyF1", "\x1bOP", std::string(1, '\0'), false},
    {"ByteWithTopBitSet", "\xe9", "\xe9", false},
    {"EscapeAlone", "\x1b", "\x1b", false},
    // Several bytes that arrive in one read: a sequence only when the first
    // is ESC; otherwise keys typed quickly or pasted, the first one answering.
    {"TwoLowerYsAtOnce", "yy", "y", true},
    {"LowerYAndEnterAtOnce", "y\r", "y", true},
    {"LowerNAndLowerYAtOnce", "ny", "n", false},
    {"UpperYAndLowerNAtOnce", "Yn", "Y", true},
    {"ArrowUpAndLowerYAtOnce", "\x1b[Ay", std::string(1, '\0'), false},
};

// GoogleTest finds this overload through the type's namespace and shows the label in its messages.
void PrintTo(const KeyCase& key, std::ostream* out) { *out << key.label; }

class KeyAnswer : public ::testing::TestWithParam<std::tuple<KeyCase, bool>> {};

TEST_P(KeyAnswer, EchoesTheKeyAndReplacesOnlyOnYes) {
    const auto& [key, outputToTerminal] = GetParam();
    PromptFixture fixture;
    TerminalRunResult result = runWithTerminal(fixture.options({key.sent}, outputToTerminal));

    ASSERT_FALSE(result.timedOut);
    // Status 1 is expected after a yes as after a no, so it does not tell the two apart; the
    // output and the file do.
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.prompts, 1);
    // For "yy" this gives the banner, the question with one y echoed, and the line for A.TXT; for
    // "ny" it ends after the question with its n.
    std::string expected = bannerLine() + promptLine("A.TXT", key.echo);
    if (key.replaces) expected += memberLine("A.TXT");
    EXPECT_EQ(result.output, expected);
    EXPECT_EQ(result.strayInput, "");  // bytes that arrive together are all taken
    expectTerminalLeftAsFound(result);
    if (key.replaces)
        fixture.expectReplaced("A.TXT");
    else
        fixture.expectKept("A.TXT");
}

// The 14 keys are each run with output to a terminal and to a pipe, 28 tests in all, with names
// such as LowerYToPipe.
INSTANTIATE_TEST_SUITE_P(Keys, KeyAnswer,
                         ::testing::Combine(::testing::ValuesIn(keyCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) +
                                    (std::get<1>(info.param) ? "ToTerminal" : "ToPipe");
                         });

// The echo expected here is the same single NUL that an arrow key gives, and like that key it
// counts as no.
TEST(Prompt, WithoutATerminalTheAnswerIsCodeZeroAndTheFileStays) {
    PromptFixture fixture;
    RunOptions options;
    options.workDirectory = fixture.dir.path();
    options.environment = {{"TZ", "UTC0"}};
    options.timeoutSeconds = 60;
    RunResult result = runProgram(options);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, bannerLine() + promptLine("A.TXT", std::string(1, '\0')));
    fixture.expectKept("A.TXT");
}

TEST(Prompt, RedirectedStandardInputDoesNotAnswer) {
    PromptFixture fixture;
    // The file is full of yes answers, so a program that read standard input at the question would
    // replace A.TXT.
    writeFileBytes(fixture.dir.file("answers"), bytesOf("yyyy\r\nY\n"));

    TerminalRunOptions withTerminal = fixture.options({"n"});
    withTerminal.run.standardInput = fixture.dir.file("answers");
    TerminalRunResult terminalResult = runWithTerminal(withTerminal);
    ASSERT_FALSE(terminalResult.timedOut);
    EXPECT_EQ(terminalResult.output, bannerLine() + promptLine("A.TXT", "n"));
    fixture.expectKept("A.TXT");

    // The copy keeps the redirected input and drops only the terminal. The fixture can serve twice
    // because the first run must leave A.TXT untouched.
    RunOptions noTerminal = withTerminal.run;
    RunResult plainResult = runProgram(noTerminal);
    ASSERT_FALSE(plainResult.timedOut);
    EXPECT_EQ(plainResult.output, bannerLine() + promptLine("A.TXT", std::string(1, '\0')));
    fixture.expectKept("A.TXT");
}

TEST(Prompt, KeysTypedBeforeThePromptAreDropped) {
    PromptFixture fixture;
    TerminalRunOptions options = fixture.options({"n"});
    // The early key is a yes and the later one a no: had the y been kept, it would have answered
    // and A.TXT would be replaced. The empty strayInput shows that it was not left on the line
    // either.
    options.typeAhead = "y";
    TerminalRunResult result = runWithTerminal(options);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.output, bannerLine() + promptLine("A.TXT", "n"));
    EXPECT_EQ(result.strayInput, "");
    fixture.expectKept("A.TXT");
}

TEST(Prompt, EachExistingMemberIsAskedForInTurn) {
    PromptFixture fixture({member("A.TXT", newContents), member("NEW.TXT", "fresh"),
                           member("B.TXT", "second new contents"), member("C.TXT", "third")});
    // The fixture creates only A.TXT. With these two files, three of the four members exist, so
    // three keys suffice and NEW.TXT is extracted without a question.
    for (const char* name : {"B.TXT", "C.TXT"}) {
        writeFileBytes(fixture.dir.file(name), bytesOf(oldContents));
        setTimes(fixture.dir.file(name), oldTime);
    }
    TerminalRunResult result = runWithTerminal(fixture.options({"n", "y", "\x1b[B"}));
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.prompts, 3);
    EXPECT_EQ(result.output, bannerLine() + promptLine("A.TXT", "n") + memberLine("NEW.TXT") +
                                 promptLine("B.TXT", "y") + memberLine("B.TXT") +
                                 promptLine("C.TXT", std::string(1, '\0')));
    fixture.expectKept("A.TXT");
    fixture.expectReplaced("NEW.TXT", "fresh");
    fixture.expectReplaced("B.TXT", "second new contents");
    fixture.expectKept("C.TXT");
    expectTerminalLeftAsFound(result);
}

// One of signal and key is used in each case: SigTerm sends the signal and types nothing, while
// CtrlC types byte 3 and still expects the process to end by SIGINT.
struct InterruptCase {
    const char* label;
    int signal;        // sent to the process while it waits, or 0
    std::string key;   // typed instead, when signal is 0
    int endsWith;      // the signal that ends the process
};

void PrintTo(const InterruptCase& interrupt, std::ostream* out) { *out << interrupt.label; }

class InterruptAtPrompt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptAtPrompt, RestoresTheTerminalModeAndKeepsTheFile) {
    const InterruptCase& interrupt = GetParam();
    PromptFixture fixture;
    TerminalRunOptions options = fixture.options({interrupt.key});
    if (interrupt.signal != 0) {
        options.interruptAtPrompt = 0;
        options.interruptSignal = interrupt.signal;
    }
    TerminalRunResult result = runWithTerminal(options);
    ASSERT_FALSE(result.timedOut);
    // The process must die of the signal itself, not exit with a status of its own. A signal's
    // default action runs no cleanup, so the terminal mode has to be restored before that.
    EXPECT_EQ(result.termSignal, interrupt.endsWith);
    EXPECT_EQ(result.prompts, 1);
    expectTerminalLeftAsFound(result);
    fixture.expectKept("A.TXT");
    // The question was on the screen, and nothing came after it.
    EXPECT_EQ(result.output, bannerLine() + "A.TXT exists.  Overwrite it? ");
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptAtPrompt,
                         ::testing::Values(InterruptCase{"SigInt", SIGINT, "", SIGINT},
                                           InterruptCase{"SigTerm", SIGTERM, "", SIGTERM},
                                           InterruptCase{"SigHup", SIGHUP, "", SIGHUP},
                                           InterruptCase{"CtrlC", 0, "\x03", SIGINT}),
                         [](const auto& info) { return std::string(info.param.label); });

// A named pipe at a member's name has no writer and no reader: neither the
// look at it nor the open for writing after "y" may wait for one. The
// question comes at once, the pipe stays, and the walk goes on. A wait
// shows as a run that times out.
struct PipeCase {
    const char* label;
    bool terminal;
    std::string key;   // typed at the question, with a terminal
    std::string echo;
};

const PipeCase pipeCases[] = {
    {"NoTerminal", false, "", std::string(1, '\0')},
    {"TerminalAndNo", true, "n", "n"},
    {"TerminalAndYes", true, "y", "y"},
};

// The cases share one test, so each check carries the label, and a timeout is an EXPECT followed
// by continue, which lets the remaining cases still run.
TEST(Prompt, ANamedPipeAtAMembersNameIsAskedAboutAtOnceAndNeverWaitedOn) {
    for (const PipeCase& c : pipeCases) {
        PromptFixture fixture({member("PIPE.TXT", newContents), member("B.TXT", "next member")});
        // Opening a pipe for writing normally blocks until a reader comes, and none ever does
        // here.
        ASSERT_EQ(mkfifo(fixture.dir.file("PIPE.TXT").c_str(), 0600), 0);
        TerminalRunOptions options = fixture.options({c.key});
        options.run.timeoutSeconds = 20;
        std::string output;
        bool timedOut;
        if (c.terminal) {
            TerminalRunResult result = runWithTerminal(options);
            output = result.output;
            timedOut = result.timedOut;
        } else {
            RunResult result = runProgram(options.run);
            output = result.output;
            timedOut = result.timedOut;
        }
        EXPECT_FALSE(timedOut) << c.label;
        if (timedOut) continue;
        // Only the yes leads to an attempt to open the pipe, and so to this message. After n, or
        // without a terminal, the line for B.TXT follows the question directly.
        std::string refused = c.key == "y" ? "Unable to open PIPE.TXT" + consoleLineEnd : "";
        EXPECT_EQ(output, bannerLine() + promptLine("PIPE.TXT", c.echo) + refused + memberLine("B.TXT")) << c.label;
        struct stat info;
        EXPECT_TRUE(lstat(fixture.dir.file("PIPE.TXT").c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) << c.label;
        fixture.expectReplaced("B.TXT", "next member");
    }
}

// A signal the program was started with ignored (nohup, `trap '' HUP`)
// stays ignored while the question waits: the key after it answers.
TEST(Prompt, ASignalIgnoredFromTheStartStaysIgnoredAtTheQuestion) {
    if (!buildLauncher().empty())
        GTEST_SKIP() << "qemu-user catches every signal for its guest and may hand the waiting read back interrupted";
    for (int signalNumber : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) {
        PromptFixture fixture;
        TerminalRunOptions options = fixture.options({"y"});
        // An ignored signal stays ignored across exec, unlike a handled one, so the program starts
        // with this setting in place.
        options.run.ignoredSignals = {signalNumber};
        options.atPrompt = [signalNumber](pid_t pid) { kill(pid, signalNumber); };
        TerminalRunResult result = runWithTerminal(options);
        ASSERT_FALSE(result.timedOut) << signalNumber;
        // Zero means that no signal ended the process; a program that put its own handler over the
        // inherited setting would fail here.
        EXPECT_EQ(result.termSignal, 0) << signalNumber;
        EXPECT_EQ(result.output, bannerLine() + promptLine("A.TXT", "y") + memberLine("A.TXT")) << signalNumber;
        expectTerminalLeftAsFound(result);
        fixture.expectReplaced("A.TXT");
    }
}

TEST(Prompt, ReadOnlyFileAndYesGivesUnableToOpenAndTheWalkGoesOn) {
    PromptFixture fixture({member("A.TXT", newContents), member("B.TXT", "next member")});
    // Changing the permissions leaves the modification time alone, so expectKept can still ask for
    // oldTime.
    ASSERT_EQ(chmod(fixture.dir.file("A.TXT").c_str(), 0444), 0);
    TerminalRunOptions options = fixture.options({"y"});
    // Permission bits do not stop root, for whom the open would succeed and the file be replaced.
    options.run.unprivileged = true;
    TerminalRunResult result = runWithTerminal(options);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, bannerLine() + promptLine("A.TXT", "y") + "Unable to open A.TXT" + consoleLineEnd +
                                 memberLine("B.TXT"));
    fixture.expectKept("A.TXT");
    fixture.expectReplaced("B.TXT", "next member");
}

TEST(Prompt, LiveSymbolicLinkAtTheNameIsNeverWrittenThrough) {
    // The target lies in a directory of its own, so a write that followed the link would show up
    // outside the one the program works in.
    TempDir outside;
    writeFileBytes(outside.file("target.txt"), bytesOf(oldContents));
    setTimes(outside.file("target.txt"), oldTime);
    TempDir dir;
    makeJoined(dir.path(), writeArchive({member("LINK.TXT", newContents), member("B.TXT", "next")}));
    ASSERT_EQ(symlink(outside.file("target.txt").c_str(), dir.file("LINK.TXT").c_str()), 0);

    TerminalRunOptions options;
    options.run.workDirectory = dir.path();
    options.run.environment = {{"TZ", "UTC0"}};
    options.keys = {"y"};
    TerminalRunResult result = runWithTerminal(options);
    ASSERT_FALSE(result.timedOut);
    // The name exists (the link leads to a file), so the question comes;
    // the creation refuses the link.
    EXPECT_EQ(result.output, bannerLine() + promptLine("LINK.TXT", "y") + "Unable to open LINK.TXT" +
                                 consoleLineEnd + memberLine("B.TXT"));
    EXPECT_EQ(readText(outside.file("target.txt")), oldContents);
    EXPECT_EQ(modificationTime(outside.file("target.txt")), oldTime);
    // is_symlink does not follow the link, so this fails if the name was removed or turned into a
    // regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("LINK.TXT")));
}

}  // namespace
