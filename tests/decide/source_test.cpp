/*
 * Checks how a restarted process gets a short text saying where it came from: cgroup text becomes
 * a unit, container or path part, the parent's command is joined to it, and a book keeps the
 * result per command name. The first tests pass literal values. The ProcTable tests write stat and
 * cgroup files into a fixture tree, list restarts, and let readRestartContexts and recordSources
 * fill the book, so files and snapshot entries must exist before a restart is added and recorded.
 * The last test drives a WatchRun over the same kind of tree.
 */
#include "decide/source.h"
#include "run/enrich.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/fixture_tree.h"
#include "run/watch_run.h"

namespace {

using namespace std::string_literals;

// Sixty-four hex digits, the length of a full Docker container id. The expected sources keep only
// the first eight, 3f2a1b9c.
const std::string DockerId = "3f2a1b9c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8";

/* The cgroup text parser */

struct CgroupCase {
    // Printed only when the comparison fails, to tell which row it was.
    const char* what;
    // A std::string and not a C string, because one row has a NUL inside its text that must reach
    // the parser.
    std::string text;
    std::string source;
};

class CgroupSource : public testing::TestWithParam<CgroupCase> {};

TEST_P(CgroupSource, NamesTheUnitContainerOrLastPart) {
    const CgroupCase& c = GetParam();
    EXPECT_EQ(cgroupSource(c.text), c.source) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CgroupSource,
    testing::Values(
        CgroupCase{"v2 system service", "0::/system.slice/nginx.service\n", "nginx.service"},
        CgroupCase{"v2 without the final newline", "0::/system.slice/cron.service", "cron.service"},
        CgroupCase{"trailing slash", "0::/system.slice/nginx.service/\n", "nginx.service"},
        CgroupCase{"login session", "0::/user.slice/user-1000.slice/session-3.scope\n",
                   "session-3.scope"},
        CgroupCase{"app scope of a user manager",
                   "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                   "app-org.gnome.Terminal-4321.scope\n",
                   "app-org.gnome.Terminal-4321.scope"},
        CgroupCase{"service of a user manager",
                   "0::/user.slice/user-1000.slice/user@1000.service/session.slice/"
                   "pipewire.service\n",
                   "pipewire.service"},
        CgroupCase{"slice below a unit: the unit",
                   "0::/user.slice/user-1000.slice/user@1000.service/app.slice\n",
                   "user@1000.service"},
        CgroupCase{"subgroup a service made", "0::/system.slice/postgresql.service/workers\n",
                   "postgresql.service"},
        CgroupCase{"docker, systemd driver", "0::/system.slice/docker-" + DockerId + ".scope\n",
                   "docker 3f2a1b9c"},
        CgroupCase{"the docker daemon is a plain unit", "0::/system.slice/docker.service\n",
                   "docker.service"},
        CgroupCase{"kubernetes with containerd",
                   "0::/kubepods.slice/kubepods-burstable.slice/"
                   "kubepods-burstable-pod12ab_34cd.slice/cri-containerd-0123456789abcdef0123.scope\n",
                   "cri-containerd 01234567"},
        CgroupCase{"cri-o", "0::/kubepods.slice/crio-abcdef0123456789abcd.scope\n", "crio abcdef01"},
        CgroupCase{"podman, with the container's own subgroup",
                   "0::/machine.slice/libpod-a1b2c3d4e5f6a7b8c9d0.scope/container\n",
                   "libpod a1b2c3d4"},
        CgroupCase{"podman's monitor is not the container",
                   "0::/machine.slice/libpod-conmon-a1b2c3d4e5f6a7b8c9d0.scope\n",
                   "libpod-conmon-a1b2c3d4e5f6a7b8c9d0.scope"},
        CgroupCase{"id too short for a container", "0::/system.slice/docker-3f2a1b.scope\n",
                   "docker-3f2a1b.scope"},
        CgroupCase{"id not hex", "0::/system.slice/docker-3f2a1b9c4d5eXYZ.scope\n",
                   "docker-3f2a1b9c4d5eXYZ.scope"},
        CgroupCase{"docker, cgroupfs driver on v1",
                   "12:pids:/docker/" + DockerId + "\n4:memory:/docker/" + DockerId +
                       "\n1:name=systemd:/docker/" + DockerId + "\n",
                   "docker 3f2a1b9c"},
        CgroupCase{"no unit: the last part", "0::/batch/worker-7\n", "worker-7"},
        CgroupCase{"a slice alone", "0::/system.slice\n", "system.slice"},
        CgroupCase{"v1: name=systemd over other controllers",
                   "11:memory:/limits/big\n3:cpu,cpuacct:/limits/fast\n"
                   "1:name=systemd:/system.slice/cron.service\n",
                   "cron.service"},
        CgroupCase{"v1: name=systemd among several names",
                   "2:cpu:/x\n1:name=foo,name=systemd:/system.slice/atd.service\n", "atd.service"},
        CgroupCase{"hybrid: the unified line first",
                   "1:name=systemd:/system.slice/a.service\n0::/system.slice/b.service\n",
                   "b.service"},
        CgroupCase{"hybrid, unified at the root: name=systemd",
                   "1:name=systemd:/system.slice/a.service\n0::/\n", "a.service"},
        CgroupCase{"only a controller below the root",
                   "9:name=systemd:/\n4:memory:/process_api/983f40f9\n3:cpuset:/\n0::/\n",
                   "983f40f9"},
        CgroupCase{"root everywhere", "1:name=systemd:/\n0::/\n", ""},
        CgroupCase{"v2 root", "0::/\n", ""},
        CgroupCase{"empty text", "", ""},
        CgroupCase{"no field separators", "garbage\n", ""},
        CgroupCase{"one separator only", "0:/system.slice/a.service\n", ""},
        CgroupCase{"id not a number", "x::/system.slice/a.service\n", ""},
        CgroupCase{"path not absolute", "0::system.slice/a.service\n", ""},
        CgroupCase{"bad lines skipped", "junk\n\n0::/system.slice/a.service\n", "a.service"},
        CgroupCase{"':' inside the path", "0::/odd:dir/x.service\n", "x.service"},
        CgroupCase{"control bytes kept as data", "0::/user.slice/\x1b]0;owned\x07.scope\n",
                   "\x1b]0;owned\x07.scope"},
        CgroupCase{"NUL inside a name", "0::/a\0b.service\n"s, "a\0b.service"s},
        CgroupCase{"percent signs are text", "0::/%s%n%x.service\n", "%s%n%x.service"}));

/* Composition */

TEST(ComposeSource, ParentShownUnlessInitOrSystemd) {
    // The rows with systemd at 1 and at 2200 both drop the parent, so the number does not decide
    // that. The last row shows that the final flag overrides the place and the parent together.
    struct Case {
        SourceParts parts;
        std::string text;
    } cases[] = {
        {{"session-3.scope", "bash", 4100, false}, "session-3.scope < bash"},
        {{"nginx.service", "systemd", 1, false}, "nginx.service"},
        {{"nginx.service", "init", 1, false}, "nginx.service"},
        {{"pipewire.service", "systemd", 2200, false}, "pipewire.service"},
        {{"nginx.service", "nginx", 900, false}, "nginx.service < nginx"},
        {{"", "runsv", 300, false}, "< runsv"},
        {{"docker 3f2a1b9c", "", 300, false}, "docker 3f2a1b9c"},
        {{"", "", 0, false}, ""},
        {{"session-3.scope", "bash", 4100, true}, "kernel thread"},
    };
    for (const Case& c : cases) EXPECT_EQ(composeSource(c.parts), c.text) << c.text;
    // 308 bytes of place and 5 of " < sh" exceed the bound. All characters are single bytes, so
    // the cut can land exactly on it and the size must be equal, not just below.
    SourceParts longParts{std::string(300, 'u') + ".service", "sh", 77, false};
    EXPECT_EQ(composeSource(longParts).size(), MaxSourceBytes);
}

// A place longer than the bound gives way to the parent, and is cut between
// characters: a three-byte character never loses its tail.
TEST(ComposeSource, ALongPlaceIsCutOnACharacterAndKeepsTheParent) {
    std::string euro = "\xe2\x82\xac";  // three bytes each
    // Grows to exactly 300 bytes, a hundred characters. The "a" and "ab" prefixes and the
    // different parents leave room for the characters with all three possible remainders modulo 3,
    // so whatever the bound is, some rows would cut inside a character.
    std::string place;
    while (place.size() < 300) place += euro;
    struct Case {
        SourceParts parts;
        // The tail the text must have: the parent part in full, or one whole character of the
        // place when there is no parent.
        std::string ending;
    } cases[] = {
        {{place, "runsv", 300, false}, " < runsv"},
        {{place, "", 300, false}, euro},
        {{"a" + place, "", 300, false}, euro},
        {{"ab" + place, "sh", 300, false}, " < sh"},
    };
    for (const Case& c : cases) {
        std::string text = composeSource(c.parts);
        EXPECT_LE(text.size(), MaxSourceBytes);
        // A three-byte character that does not fit leaves at most two bytes of the bound unused.
        EXPECT_GE(text.size(), MaxSourceBytes - 2) << "no more is cut than one character";
        EXPECT_EQ(text.substr(text.size() - c.ending.size()), c.ending) << text;
        // Takes the parent part off so that only the place is measured. Without a parent the
        // ending is itself part of the place, so nothing is removed.
        std::string place = text.substr(0, text.size() - (c.parts.parentCommand.empty() ? 0 : c.ending.size()));
        // The bytes before the first whole character, 0, 1 or 2 of them depending on the prefix.
        // What follows must be a multiple of three bytes.
        std::size_t head = place.find(euro);
        EXPECT_EQ((place.size() - head) % 3, 0u) << "a character was cut: " << text;
    }
}

TEST(IsKernelThread, FlagOrChildOfKthreadd) {
    // The flag is enough by itself, even beside other bits and with no parent known.
    EXPECT_TRUE(isKernelThread(TaskKernelThread | 0x40, 0, ""));
    // Without the flag both the parent's pid 2 and its name are needed; the two rows below each
    // lack one of them.
    EXPECT_TRUE(isKernelThread(0, 2, "kthreadd"));
    EXPECT_FALSE(isKernelThread(0, 2, "bash"));      // pid 2 in a pid namespace
    EXPECT_FALSE(isKernelThread(0, 900, "kthreadd")); // a process naming itself so
    // A set bit other than the kernel thread flag does not count.
    EXPECT_FALSE(isKernelThread(0x00400000, 1, "systemd"));
}

/* The book */

TEST(SourceBook, KeepsTheLastAndMarksSeveral) {
    SourceBook book;
    EXPECT_EQ(book.sourceOf("sleep"), "");
    // Recording the same source twice must not set the mark, which stands for different sources
    // and not for several restarts.
    book.record("sleep", "a.service", true);
    book.record("sleep", "a.service", true);
    EXPECT_EQ(book.sourceOf("sleep"), "a.service");
    book.record("sleep", "b.service", true);
    EXPECT_EQ(book.sourceOf("sleep"), "b.service +");
    // Going back to the first source does not take the mark away: once two sources were seen, it
    // stays until clear.
    book.record("sleep", "a.service", true);
    EXPECT_EQ(book.sourceOf("sleep"), "a.service +");
    // Names match exactly: neither a longer name nor a prefix of a recorded one finds its entry.
    EXPECT_EQ(book.sourceOf("sleep2"), "");
    EXPECT_EQ(book.sourceOf("slee"), "");
    book.clear();
    EXPECT_EQ(book.sourceOf("sleep"), "");
}

// The third argument of record says whether the source is complete. A partial one may replace
// another partial one, but it gives way to a complete one and never changes it.
TEST(SourceBook, PartialSourcesNeitherOverrideNorMark) {
    SourceBook book;
    book.record("app", "< bash", false);    // cgroup unreadable: better than nothing
    EXPECT_EQ(book.sourceOf("app"), "< bash");
    book.record("app", "< zsh", false);
    EXPECT_EQ(book.sourceOf("app"), "< zsh");
    // Two different partial sources came before, yet there is no mark, since only complete sources
    // are compared for it.
    book.record("app", "session-3.scope < bash", true);
    EXPECT_EQ(book.sourceOf("app"), "session-3.scope < bash");
    book.record("app", "< bash", false);
    // An empty source is ignored even when it is passed as complete.
    book.record("app", "", true);           // nothing known
    EXPECT_EQ(book.sourceOf("app"), "session-3.scope < bash");
}

/* Reading from fixture process tables */

// A stat text with the parent and the task flags set.
std::string statOf(std::int32_t pid, std::string_view command, std::int32_t ppid,
                   std::uint32_t flags = 0x400100) {
    // Follows the order of /proc/<pid>/stat: pid, command in parentheses, state, parent, process
    // group, session, terminal, foreground group, flags. The pid serves as group and session too.
    // Field 22, the start time, is 5000, the same number addProcess puts into the snapshot entry.
    return std::to_string(pid) + " (" + std::string(command) + ") S " + std::to_string(ppid) +
           " " + std::to_string(pid) + " " + std::to_string(pid) + " 0 -1 " +
           std::to_string(flags) +
           " 1187 0 0 0 3 1 0 0 20 0 1 0 5000 18612224 2816 18446744073709551615 1 1 0 0 0 0 0 "
           "4096 16386 0 0 0 17 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
}

// Holds the inputs and the output of the enrich step for one test. The files in the tree and the
// entries in current are set separately, so a test can make them disagree or leave one of them
// out.
struct ProcTable : testing::Test {
    FixtureTree tree;
    Snapshot current;
    // Nothing empties this between calls of record, so earlier restarts are recorded again each
    // time. Tests that want only the next one clear it themselves.
    std::vector<CountedRestart> counted;
    SourceBook book;

    // The stat file is written in either case. With inSnapshot false the process exists only as a
    // file, which is how a parent missing from the snapshot is made.
    void addProcess(std::int32_t pid, std::string_view command, std::int32_t ppid,
                    std::uint32_t flags = 0x400100, bool inSnapshot = true) {
        tree.writeStat(std::to_string(pid), statOf(pid, command, ppid, flags));
        if (inSnapshot) current.push_back(ProcEntry{std::string(command), pid, 5000, ppid, pid, flags});
    }
    // An ofstream creates no directories, so the pid's directory must be there first; the tests
    // call addProcess before this. Binary mode keeps control bytes as given.
    void writeCgroup(std::int32_t pid, std::string_view text) {
        std::ofstream(std::filesystem::path(tree.root()) / std::to_string(pid) / "cgroup",
                      std::ios::binary | std::ios::trunc)
            << text;
    }
    // pid restarted: the counted restart is its entry in current.
    void restarted(std::int32_t pid, std::string cgroup = {}) {
        // A pid that is not in current adds no restart. The text is moved at the match, so a pid
        // may stand in current only once, or a second entry would get an empty text.
        for (const ProcEntry& e : current)
            if (e.pid == pid) counted.push_back(CountedRestart{e.command, 1, e, std::move(cgroup)});
    }
    // The enrich step's reads under the fixture, then the sources from them.
    void readAndRecord() {
        // The contexts are read from the files as they are at this moment, so the files have to be
        // written before the call. The book is kept, and its entries build up over several calls.
        KernelReads reads(tree.root());
        recordSources(book, counted, readRestartContexts(counted, current, reads));
    }
    // Answers for the last restart added. Tests with several restarts call readAndRecord and ask
    // the book by name.
    std::string record() {
        readAndRecord();
        return counted.empty() ? "" : book.sourceOf(counted.back().command);
    }
};

TEST_F(ProcTable, SessionScopeAndParentFromTheSnapshot) {
    // Parent 90 is in neither the snapshot nor the tree: only the direct parent of the restarted
    // process is shown.
    addProcess(100, "bash", 90);
    addProcess(200, "worker", 100);
    writeCgroup(200, "0::/user.slice/user-1000.slice/session-3.scope\n");
    // The parent's stat file says otherwise: the snapshot is what is used.
    tree.writeStat("100", statOf(100, "zsh", 90));
    restarted(200);
    EXPECT_EQ(record(), "session-3.scope < bash");
}

TEST_F(ProcTable, V1ServiceUnderInitShowsTheUnitOnly) {
    addProcess(1, "systemd", 0);
    addProcess(300, "nginx", 1);
    // The memory controller line stands first and names the same unit. The parent, systemd, must
    // not appear behind it.
    writeCgroup(300, "12:memory:/system.slice/nginx.service\n1:name=systemd:/system.slice/"
                     "nginx.service\n");
    restarted(300);
    EXPECT_EQ(record(), "nginx.service");
}

TEST_F(ProcTable, KernelThreadsByFlagOrByParent) {
    addProcess(2, "kthreadd", 0, TaskKernelThread);
    // No cgroup file is written for either thread, so the answer has to come from the flags and
    // the parent alone.
    addProcess(400, "kworker/0:1", 2, TaskKernelThread);
    addProcess(401, "oddthread", 2, 0);  // no flag, but kthreadd's child
    restarted(400);
    EXPECT_EQ(record(), "kernel thread");
    counted.clear();
    restarted(401);
    EXPECT_EQ(record(), "kernel thread");
}

TEST_F(ProcTable, GoneParentLeavesThePlace) {
    addProcess(500, "app", 555);  // 555 is neither in the snapshot nor in the table
    writeCgroup(500, "0::/system.slice/docker-" + DockerId + ".scope\n");
    restarted(500);
    EXPECT_EQ(record(), "docker 3f2a1b9c");
}

TEST_F(ProcTable, ParentMissingFromTheSnapshotIsReadFromItsStatFile) {
    // The false keeps runsv out of current, so its name can be found only in its stat file.
    addProcess(650, "runsv", 1, 0x400100, false);
    addProcess(600, "svlogd", 650);
    writeCgroup(600, "0::/system.slice/runit.service\n");
    restarted(600);
    EXPECT_EQ(record(), "runit.service < runsv");
}

TEST_F(ProcTable, UnreadableOrEmptyCgroupGivesThePartialSource) {
    addProcess(100, "bash", 90);
    addProcess(700, "nocgroup", 100);  // no cgroup file: gone meanwhile
    addProcess(701, "emptycg", 100);
    writeCgroup(701, "");
    addProcess(702, "dircg", 100);
    // A directory where the file should be makes the read fail although the path exists, which
    // differs from the missing file of 700.
    std::filesystem::create_directory(std::filesystem::path(tree.root()) / "702" / "cgroup");
    restarted(700);
    restarted(701);
    restarted(702);
    readAndRecord();
    EXPECT_EQ(book.sourceOf("nocgroup"), "< bash");
    EXPECT_EQ(book.sourceOf("emptycg"), "< bash");
    EXPECT_EQ(book.sourceOf("dircg"), "< bash");
    // Neither parent nor cgroup: nothing known.
    counted.clear();
    // Process 1 was not added in this test, so there is no parent command to fall back on.
    addProcess(703, "lonely", 1);
    restarted(703);
    EXPECT_EQ(record(), "");
}

TEST_F(ProcTable, HostileBytesStayDataAndAreBounded) {
    addProcess(100, "sh\x1b[2J", 90);
    addProcess(800, "evil", 100);
    writeCgroup(800, "0::/user.slice/%n%s\x1b]0;x\x07" + std::string(400, 'A') + ".scope\n");
    restarted(800);
    std::string source = record();
    // The scope name alone is over 400 bytes, so the bound is reached whatever happens to the
    // parent part.
    EXPECT_EQ(source.size(), MaxSourceBytes);
    // Ten bytes: the four of "%n%s" and the six of the escape sequence, kept unchanged.
    EXPECT_EQ(source.substr(0, 10), "%n%s\x1b]0;x\x07");
}

// A deep hierarchy: 20 KiB of controller lines before the unified one,
// which is read and used, not the memory controller's path before it.
TEST_F(ProcTable, ALongCgroupFileIsReadToItsUnifiedLine) {
    addProcess(900, "deep", 1);
    std::string text;
    // Hierarchy numbers start at 12, so none of these lines can be taken for the unified one,
    // whose number is 0. Each line has about 230 bytes, which makes 90 of them.
    for (int i = 12; text.size() < 20 * 1024; ++i)
        text += std::to_string(i) + ":memory:/" + std::string(200, 'd') + "/memory-only.slice\n";
    text += "0::/system.slice/late.service\n";
    writeCgroup(900, text);
    // The text comes back whole, so MaxCgroupBytes has to stay above this size of a little over 20
    // KiB.
    EXPECT_EQ(readCgroupText(tree.root(), 900), text);
    restarted(900);
    EXPECT_EQ(record(), "late.service");
}

// Past the bound the unified line may be anywhere, or cut off: the source
// is said only from a whole unified line, never from another controller's.
TEST_F(ProcTable, ACgroupFilePastTheBoundSaysNothingFalse) {
    std::string filler;
    while (filler.size() < MaxCgroupBytes + 100) filler += "7:memory:/system.slice/other.service\n";
    // In 901 the unified line lies past the bound, and in 903 a name=systemd line stands at the
    // front. Both give nothing, because a unified line that was not read could say otherwise. In
    // 902 the unified line comes first and is whole, so it is used.
    struct Case {
        std::int32_t pid;
        std::string text, source;
    } cases[] = {
        {901, filler + "0::/system.slice/late.service\n", ""},
        {902, "0::/system.slice/first.service\n" + filler, "first.service"},
        {903, "1:name=systemd:/system.slice/early.service\n" + filler, ""},
    };
    for (const Case& c : cases) {
        // A command of its own for each case keeps the book entries apart, as the restarts of
        // earlier rounds are recorded again. Parent 1 is not added, so no parent text appears.
        addProcess(c.pid, "big" + std::to_string(c.pid), 1);
        writeCgroup(c.pid, c.text);
        std::string read = readCgroupText(tree.root(), c.pid);
        // The filler must already be gone from what the reader returns, not just be ignored by the
        // parser later.
        EXPECT_LT(read.size(), 100u) << c.pid;
        restarted(c.pid);
        EXPECT_EQ(record(), c.source) << c.pid;
    }
}

TEST(CgroupText, ACutTextKeepsOnlyAWholeUnifiedLine) {
    std::string full(MaxCgroupBytes, 'x');
    // Builds a text of exactly MaxCgroupBytes, the length that counts as possibly cut, by filling
    // up with x between head and tail.
    auto cut = [&](std::string head, std::string tail = "") {
        std::string text = head + full.substr(0, MaxCgroupBytes - head.size() - tail.size()) + tail;
        keepWholeLines(text);
        return text;
    };
    EXPECT_EQ(cut("0::/a.service\n"), "0::/a.service\n");
    EXPECT_EQ(cut("1:cpu:/b\n0::/a.service\n"), "0::/a.service\n");
    // A unified line without a newline at the end of a full-length text may be incomplete, so it
    // is dropped.
    EXPECT_EQ(cut("1:cpu:/b\n", "\n0::/cut-off"), "");
    EXPECT_EQ(cut("1:cpu:/b\n"), "");
    // "0::/" occurs here inside "10::/", so a search that does not look for the start of a line
    // would be fooled.
    EXPECT_EQ(cut("10::/not-unified\n"), "");
    std::string whole = "1:cpu:/b\n0::/a\n";
    keepWholeLines(whole);
    EXPECT_EQ(whole, "1:cpu:/b\n0::/a\n") << "a text shorter than the bound is whole";
}

TEST_F(ProcTable, CgroupTextCarriedByTheRestartIsUsedAsIs) {
    addProcess(100, "bash", 90);
    addProcess(950, "quick", 100);
    // The file names another unit than the text passed to restarted, so reading it would show in
    // the result.
    writeCgroup(950, "0::/system.slice/other.service\n");
    restarted(950, "0::/user.slice/user-1000.slice/session-9.scope\n");
    EXPECT_EQ(record(), "session-9.scope < bash");
}

TEST_F(ProcTable, ReadersOnMissingFiles) {
    EXPECT_EQ(readCgroupText(tree.root(), 4242), "");
    KernelReads reads(tree.root());
    EXPECT_EQ(reads.command(4242), "");
    tree.writeStat("4243", "not a stat line");
    EXPECT_EQ(reads.command(4243), "");
    // A root that does not exist is no error when the reader is made; the read just finds nothing.
    EXPECT_EQ(KernelReads("/nonexistent-flapscan-root").command(1), "");
}

/* The watch run */

TEST(WatchRunSources, CountedRestartsGetTheirSourceUntilTheNextReset) {
    FixtureTree tree;
    // Opens the file inside the pid's directory without creating that directory, so writeStat has
    // to come first for the pid.
    auto cgroup = [&](std::int32_t pid, const std::string& text) {
        std::ofstream(std::filesystem::path(tree.root()) / std::to_string(pid) / "cgroup") << text;
    };
    tree.writeStat("100", statOf(100, "bash", 1));
    tree.writeStat("200", statOf(200, "flapper", 100));
    cgroup(100, "0::/user.slice/user-1000.slice/session-3.scope\n");
    cgroup(200, "0::/user.slice/user-1000.slice/session-3.scope\n");
    WatchRun run(tree.root());
    // The first look only sets the starting point. Processes already there are not restarts, so no
    // source exists yet.
    run.startLive();
    EXPECT_EQ(run.sourceOf("flapper"), "");
    // A restart as seen from outside: the command disappears under one pid and is there under
    // another at the next tick.
    tree.remove("200");
    tree.writeStat("201", statOf(201, "flapper", 100));
    cgroup(201, "0::/user.slice/user-1000.slice/session-3.scope\n");
    run.tick();
    // An ASSERT, because the checks of sources below mean nothing if the restart was not counted.
    ASSERT_EQ(run.tracker().counted.size(), 1u);
    EXPECT_EQ(run.sourceOf("flapper"), "session-3.scope < bash");
    EXPECT_EQ(run.sourceOf("bash"), "");
    // Restarted again from another unit: the last one, marked.
    tree.remove("201");
    tree.writeStat("202", statOf(202, "flapper", 100));
    cgroup(202, "0::/system.slice/flapper.service\n");
    run.tick();
    // The mark follows the whole text, parent included.
    EXPECT_EQ(run.sourceOf("flapper"), "flapper.service < bash +");
    // Starting live again empties the book, the mark included.
    run.startLive();
    EXPECT_EQ(run.sourceOf("flapper"), "");
    run.runExample();
    EXPECT_EQ(run.sourceOf("myapp"), "");
}

} // namespace
