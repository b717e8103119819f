// The error detail of dae_init, a second dae_init, and setters once it ran.
#include "DaeRig.h"
#include "Netns.h"
#include "dae.h"
#include "dae_internal.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

using namespace qorntest;

namespace {

// Checks the error record that dae_init fills, the refusal of a second dae_init, and the setters
// that fill the profile dae_prof__INTERNAL__. The first test drives the internal detail functions
// directly with its own record; the others call dae_init or the setters inside runInChild, because
// the profile, dae_pid__INTERNAL__ and the fact that dae_init has run are state of the whole
// process. The re-entry test snapshots the profile's bytes and uses callEverySetter to try to
// change them.
void dummyHandler(int) {}

// Names all parent kinds wherever a setter takes a mask, so a setter that still wrote after
// dae_init would touch the entry of each kind and show in the caller's byte comparison.
void callEverySetter()
{
    // Static, because dae_init_exclusive keeps the pointer and not a copy of the string.
    static const char path[] = "/tmp";
    dae_init_psalloc(DAE_ALL_PARENTS, DAE_A_EARLY, 1, 2);
    dae_init_lowps(DAE_ALL_PARENTS, 7, 1);
    dae_init_prevent_zombies(DAE_ALL_PARENTS, 1);
    dae_init_exclusive(DAE_ALL_PARENTS, path, 9);
    dae_init_keep_files_open(DAE_ALL_PARENTS);
    dae_init_term_sig(dummyHandler, 1);
}

} // namespace

TEST(DaeDetail, FieldsAreCutToTheirWidths)
{
    dae_error_detail_t d;
    // The filler makes a field that the initialisation leaves unwritten visible, since no check
    // below expects an x there.
    std::memset(&d, 'x', sizeof d);
    dae_detail_init__INTERNAL__(&d, "a_routine_name_of_thirty_chars");
    // 19 of the 30 characters are left, so the cut still leaves room for the terminating null.
    EXPECT_STREQ(d.dae_routine, "a_routine_name_of_t");
    EXPECT_STREQ(d.dae_error_string, "");
    EXPECT_EQ(d.dae_fileline, 0);
    // Registering a record does not count as an error; the flag turns to 1 with the first recorded
    // error.
    EXPECT_EQ(dae_detail_is_set__INTERNAL__(), 0);

    const std::string long_text(100, 'm');
    dae_detail_error__INTERNAL__(long_text.c_str(), "/src/lib/a_source_file_named_at_length.c",
                                 "10.20.30.40", 42);
    // The error string keeps 79 of the 100 characters.
    EXPECT_EQ(std::string(d.dae_error_string), long_text.substr(0, 79));
    // The directories go first and the cut comes second: of "a_source_file_named_at_length.c" the
    // first 19 characters stay. Cutting the whole path first would have left
    // "/src/lib/a_source_f".
    EXPECT_STREQ(d.dae_filename, "a_source_file_named");
    EXPECT_STREQ(d.dae_fileversion, "10.20.30.");
    EXPECT_EQ(d.dae_fileline, 42);
    EXPECT_EQ(dae_detail_is_set__INTERNAL__(), 1);

    // A second record replaces the first whole; a name without "/" is kept.
    dae_detail_errno__INTERNAL__("semop", EAGAIN, "dae_exclusive.c", "1.0", 7);
    EXPECT_EQ(std::string(d.dae_error_string), std::string("semop failed: ") + std::strerror(EAGAIN));
    EXPECT_STREQ(d.dae_filename, "dae_exclusive.c");
    EXPECT_STREQ(d.dae_fileversion, "1.0");
    EXPECT_EQ(d.dae_fileline, 7);

    // No record: every call does nothing.
    dae_detail_init__INTERNAL__(nullptr, "dae_init");
    dae_detail_error__INTERNAL__("DAE_EM_SESSION", "dae_init.c", "1.0", 9);
    dae_detail_errno__INTERNAL__("open", ENOENT, "dae_init.c", "1.0", 9);
    EXPECT_EQ(dae_detail_is_set__INTERNAL__(), 0);
    EXPECT_EQ(d.dae_fileline, 7);
}

// The mask admits DAE_P_KARSH alone, which is not how this child was started, so dae_init fails
// with code 3 and must still leave a complete record.
TEST(DaeDetail, FailureOfDaeInit)
{
    runInChild([] {
        dae_parent_t mask = DAE_P_KARSH;
        dae_error_detail_t d;
        std::memset(&d, 'x', sizeof d);
        // An arbitrary value that no call sets by itself: dae_init has to give errno back as it
        // found it, even when it fails.
        errno = 4242;
        EXPECT_EQ(dae_init(&mask, &d), 3);
        EXPECT_EQ(errno, 4242);
        // On failure the mask is cleared, so a caller must not read the accepted kinds from it
        // afterwards.
        EXPECT_EQ(mask, 0);
        EXPECT_STREQ(d.dae_routine, "dae_init");
        EXPECT_STREQ(d.dae_error_string, "DAE_EM_PWRONG_OTHER");
        EXPECT_STREQ(d.dae_filename, "dae_parent.c");
        EXPECT_STREQ(d.dae_fileversion, "1.0");
        EXPECT_GT(d.dae_fileline, 0);
        EXPECT_EQ(dae_pid__INTERNAL__, -1);
        EXPECT_EQ(dae_process_is_the_daemon(), 0);
    });
}

TEST(DaeDetail, NullPointers)
{
    runInChild([] {
        dae_parent_t mask = DAE_P_KARSH;
        // The record is optional: without one the return code and the cleared mask are the same as
        // in the test above.
        EXPECT_EQ(dae_init(&mask, nullptr), 3);
        EXPECT_EQ(mask, 0);
    });
    // No mask either: the profile's mask, empty, is used.
    runInChild([] { EXPECT_EQ(dae_init(nullptr, nullptr), 2); });
}

// The caller's record often lives on its stack: after dae_init returns, the
// library's own calls must not write to it any more.
TEST(DaeDetail, NotWrittenAfterDaeInitReturns)
{
    runInChild([] {
        dae_parent_t mask = DAE_P_KARSH;
        dae_error_detail_t d;
        ASSERT_EQ(dae_init(&mask, &d), 3);
        // Filled again after the return, so that a later write by the library breaks the pattern.
        std::memset(&d, 'z', sizeof d);
        dae_procinfo_t rec{};
        // No process has this pid, so the library meets an error after dae_init, at a point where
        // the record must already be detached.
        EXPECT_EQ(dae_getprocs(INT_MAX, &rec), -1);
        for (size_t i = 0; i < sizeof d; ++i)
            ASSERT_EQ(reinterpret_cast<const char*>(&d)[i], 'z') << "byte " << i << " written";
    });
}

// A second dae_init gives code 1 and changes nothing, after a failure and
// after a success alike; so do the setters.
TEST(DaeReentry, SecondCallChangesNothing)
{
    // Each outcome gets a child of its own, since a process has just one first call of dae_init.
    for (const bool first_succeeds : {false, true}) {
        SCOPED_TRACE(first_succeeds ? "after success" : "after failure");
        runInChild([first_succeeds] {
            LoopbackConnection conn;
            dae_parent_t mask = DAE_P_KARSH;
            int saved_stderr = -1;
            if (first_succeeds) {
                // Started "by inetd": no migration, and the test's own
                // descriptors stay open.
                ASSERT_TRUE(conn.ok());
                // Has to come before dae_init: once that has run, the setters do nothing, as the
                // test shows further down.
                dae_init_keep_files_open(DAE_P_INETD);
                saved_stderr = becomeInetdServer(conn.accepted);
                mask = DAE_P_INETD;
            }
            dae_error_detail_t d{};
            const int first = dae_init(&mask, &d);
            // Put back before the first assertion, so that a failure message reaches the test's
            // own stderr. After the failure case the argument is still -1.
            restoreStderr(saved_stderr);
            ASSERT_EQ(first, first_succeeds ? 0 : 3) << d.dae_error_string;
            const int pid_after = dae_pid__INTERNAL__;
            // With no migration the daemon is the calling process itself, hence getpid(); after a
            // failure the variable stays at -1.
            EXPECT_EQ(pid_after, first_succeeds ? getpid() : -1);
            EXPECT_EQ(dae_process_is_the_daemon(), first_succeeds ? 1 : 0);

            // Bytes, padding included, as they stand.
            unsigned char before[sizeof(dae_prof)];
            std::memcpy(before, &dae_prof__INTERNAL__, sizeof before);
            callEverySetter();
            EXPECT_EQ(std::memcmp(before, &dae_prof__INTERNAL__, sizeof before), 0)
                << "a setter changed the profile";

            dae_parent_t again = DAE_P_OTHER;
            dae_error_detail_t d2;
            std::memset(&d2, 'x', sizeof d2);
            errno = 4242;
            EXPECT_EQ(dae_init(&again, &d2), 1);
            EXPECT_EQ(errno, 4242);
            // Unlike a failed first call, which sets the mask to 0, the refused second call leaves
            // it alone.
            EXPECT_EQ(again, DAE_P_OTHER);
            EXPECT_STREQ(d2.dae_routine, "dae_init");
            // The new record is filled in all the same: the caller learns the reason, though the
            // library's state does not change.
            EXPECT_STREQ(d2.dae_error_string, "DAE_EM_NOTAGAIN");
            EXPECT_GT(d2.dae_fileline, 0);
            EXPECT_EQ(dae_pid__INTERNAL__, pid_after);
            // The same snapshot again, this time to show that dae_init itself wrote nothing to the
            // profile.
            EXPECT_EQ(std::memcmp(before, &dae_prof__INTERNAL__, sizeof before), 0);

            if (first_succeeds) {
                // Only the process dae_init succeeded in is the daemon.
                pid_t child = fork();
                // The child inherits the parent's variables, so an inherited success must not be
                // enough to count as the daemon. It hands the answer over as its exit status,
                // where 0 means no.
                if (child == 0)
                    _exit(dae_process_is_the_daemon());
                int st = 0;
                ASSERT_EQ(waitpid(child, &st, 0), child);
                EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
            }
        });
    }
}

TEST(DaeSetters, FillTheEntriesOfTheKindsNamed)
{
    runInChild([] {
        static const char path[] = "/var/lock";
        dae_init_psalloc(DAE_P_KARSH | DAE_P_OTHER, DAE_A_LATE_TRY, 11, 12);
        dae_init_lowps(DAE_P_INETD, 5, 0);
        dae_init_prevent_zombies(DAE_P_OTHER, 1);
        dae_init_exclusive(DAE_P_INETD, path, 3);
        dae_init_keep_files_open(DAE_P_KARSH);
        dae_init_term_sig(dummyHandler, 1);

        const dae_prof& p = dae_prof__INTERNAL__;
        // The masks above give the index: entry 0 is DAE_P_KARSH, 1 is DAE_P_INETD and 2 is
        // DAE_P_OTHER. Entry 0 was named by the psalloc and keep-files setters, so it carries just
        // those two flags.
        EXPECT_EQ(p.opt[0].flags, DAE_O_PSALLOC | DAE_O_KEEP_FILES);
        EXPECT_EQ(p.opt[1].flags, DAE_O_LOWPS | DAE_O_EXCLUSIVE);
        EXPECT_EQ(p.opt[2].flags, DAE_O_PSALLOC | DAE_O_ZOMBIES | DAE_O_ZOMBIES_RESTART);
        EXPECT_EQ(p.opt[0].psalloc_mode, DAE_A_LATE_TRY);
        EXPECT_EQ(p.opt[2].psalloc_value2, 12);
        EXPECT_EQ(p.opt[1].lowps_value, 5);
        // Compares addresses, not text: the profile holds the caller's pointer, so the string must
        // live as long as the profile is used.
        EXPECT_EQ(p.opt[1].excl_path, path);
        EXPECT_EQ(p.opt[1].excl_project, 3);
        EXPECT_EQ(p.opt[2].chld_handler, dae_zombie_collector__INTERNAL__);
        EXPECT_EQ(p.comm, DAE_COMM_SIG);
        // One dae_init_term_sig call fills both stop signals with SIGTERM and both handler fields
        // with the same function.
        EXPECT_EQ(p.stop_normal_sig, SIGTERM);
        EXPECT_EQ(p.stop_forced_sig, SIGTERM);
        EXPECT_EQ(p.stop_cancel_h, dummyHandler);
        EXPECT_EQ(p.stop_normal_h, dummyHandler);
        EXPECT_EQ(p.restart, 1);
    });
}
