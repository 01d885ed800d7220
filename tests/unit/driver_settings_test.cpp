// Engine settings read from the driver's section of odbcinst.ini, each configuration in a
// process of its own (tests/tools/ombrix_settings_probe).
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// The settings the probe reports for a driver section; its standard error (the driver's log)
// goes to Log when given.
std::map<std::string, std::string> ProbeSettings(const std::string& Section, std::string* Log = nullptr) {
    // The process id keeps parallel test programs apart, and the counter separates the calls
    // within one of them.
    static int Counter = 0;
    std::filesystem::path Directory = std::filesystem::temp_directory_path() /
                                      ("ombrix-settings-" + std::to_string(getpid()) + "-" + std::to_string(++Counter));
    std::filesystem::create_directories(Directory);
    // An empty Section writes no odbcinst.ini at all. Otherwise a second driver's section follows
    // with the extension .zzz, which would show up in the result if reading ran past the driver's
    // own section.
    if (!Section.empty())
        std::ofstream(Directory / "odbcinst.ini") << "[OMBRIX 4 ODBC Driver]\nDriver=/nowhere/lib.so\n" << Section
                                                  << "\n[Other Driver]\nTableBlobExtension=.zzz\n";
    // The probe is looked up beside the running test program, so the current directory doesn't
    // matter. The link under /proc exists on Linux.
    std::filesystem::path Probe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ombrix_settings_probe";
    const std::filesystem::path LogFile = Directory / "stderr.txt";
    // Variables set in front of the command apply to the probe alone and leave this process
    // unchanged. Standard error goes to a file because popen captures only standard output.
    std::string Command = "ODBCSYSINI='" + Directory.string() + "' ODBCINSTINI=odbcinst.ini '" + Probe.string() +
                          "' 2>'" + LogFile.string() + "'";
    std::map<std::string, std::string> Result;
    if (FILE* Pipe = popen(Command.c_str(), "r")) {
        std::array<char, 512> Line;
        // The longest line the tests provoke is "LockFileName=" with a 255-character name and a
        // newline, 269 characters, so 512 is enough to read it in one piece.
        while (fgets(Line.data(), Line.size(), Pipe)) {
            std::string Text(Line.data());
            if (!Text.empty() && Text.back() == '\n') Text.pop_back();
            auto Equal = Text.find('=');
            if (Equal != std::string::npos) Result[Text.substr(0, Equal)] = Text.substr(Equal + 1);
        }
        // pclose waits for the probe to end, so its log is complete when it is read below.
        EXPECT_EQ(pclose(Pipe), 0);
    }
    if (Log != nullptr) {
        std::ifstream In(LogFile);
        std::stringstream Text;
        Text << In.rdbuf();
        *Log = Text.str();
    }
    std::filesystem::remove_all(Directory);
    return Result;
}

TEST(DriverSettings, PresentValuesReachTheEngineAdjusted) {
    auto S = ProbeSettings(
        "TableDataExtension=xyz\nTableIndexExtension=.ix2\nMaxTableIndexBufferSize=1000\n"
        "TableFilterIndexThreshhold=50\nTableReadLockTimeout=30\nFilterRecordCounts=False\nLockFileName=db.lck\n");
    ASSERT_FALSE(S.empty()) << "the settings probe did not run";
    EXPECT_EQ(S["TableDataExtension"], ".xyz");
    EXPECT_EQ(S["TableIndexExtension"], ".ix2");
    // 1000 is a valid number but too small, so it is raised to 32768. It isn't replaced by the
    // default of 65536 that a malformed value leaves.
    EXPECT_EQ(S["MaxTableIndexBufferSize"], "32768");
    EXPECT_EQ(S["TableFilterIndexThreshhold"], "50");
    EXPECT_EQ(S["TableReadLockTimeout"], "30");
    EXPECT_EQ(S["FilterRecordCounts"], "0");
    EXPECT_EQ(S["LockFileName"], "db.lck");
    // Absent values keep their defaults; another driver's section is not read.
    EXPECT_EQ(S["TableBlobExtension"], ".blb");
    EXPECT_EQ(S["MaxTableDataBufferSize"], "32768");
}

TEST(DriverSettings, MalformedValuesLeaveTheDefaults) {
    // Each value fails in its own way: no number, a negative number, no boolean and one past the
    // range. The 101 isn't cut down to 100 but gives 1.
    auto S = ProbeSettings("MaxTableIndexBufferSize=lots\nTableReadLockTimeout=-4\nFilterRecordCounts=maybe\n"
                           "TableFilterIndexThreshhold=101\n");
    ASSERT_FALSE(S.empty());
    EXPECT_EQ(S["MaxTableIndexBufferSize"], "65536");
    EXPECT_EQ(S["TableReadLockTimeout"], "90");
    EXPECT_EQ(S["FilterRecordCounts"], "1");
    EXPECT_EQ(S["TableFilterIndexThreshhold"], "1");
}

TEST(DriverSettings, ALockFileNameThatIsNoPlainFileNameFallsBackToTheDefaultWithAWarning) {
    // This is one character over the limit; the 255 characters tried at the end of the test are
    // still accepted.
    const std::string TooLong(256, 'n');
    for (const std::string& Name : {std::string("../outside.lck"), std::string("/etc/ombrix.lck"),
                                    std::string("sub/dir.lck"), std::string("back\\slash.lck"), std::string(".."),
                                    std::string("."), std::string("   "), TooLong}) {
        SCOPED_TRACE("LockFileName=" + Name);
        std::string Log;
        auto S = ProbeSettings("LockFileName=" + Name + "\n", &Log);
        ASSERT_FALSE(S.empty());
        EXPECT_EQ(S["LockFileName"], "ombrix.lck");
        // The warning has to name both the setting and the file name used in its place.
        EXPECT_NE(Log.find("LockFileName"), std::string::npos) << Log;
        EXPECT_NE(Log.find("ombrix.lck"), std::string::npos) << Log;
    }
    // An empty value is no name either.
    std::string Log;
    EXPECT_EQ(ProbeSettings("LockFileName=\n", &Log)["LockFileName"], "ombrix.lck");
    EXPECT_NE(Log.find("LockFileName"), std::string::npos) << Log;
    // A plain name is taken as it is, without a word.
    EXPECT_EQ(ProbeSettings("LockFileName=shared.lock\n", &Log)["LockFileName"], "shared.lock");
    // Each call replaces the text in Log, so this sees only the run with shared.lock.
    EXPECT_EQ(Log, "");
    const std::string Longest(255, 'l');
    EXPECT_EQ(ProbeSettings("LockFileName=" + Longest + "\n", &Log)["LockFileName"], Longest);
}

TEST(DriverSettings, NoConfigurationFileChangesNothing) {
    // No odbcinst.ini is written for this run, so the probe must work without the file and report
    // the defaults.
    auto S = ProbeSettings("");
    ASSERT_FALSE(S.empty());
    EXPECT_EQ(S["TableDataExtension"], ".dat");
    EXPECT_EQ(S["LockFileName"], "ombrix.lck");
}

}  // namespace
