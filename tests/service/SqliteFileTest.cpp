// The SQLite file holds mailbox passwords: whatever mode it had, it is the owner's alone
// after opening, and a link planted in its place is not followed.
#include "service/SqliteAccountStore.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yunxia {
namespace {

unsigned Mode(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 01000;
}

TEST(SqliteFileTest, AnExistingLooseDatabaseAndItsCompanionsBecomeOwnerOnly)
{
    test::CTempFolder folder;
    const std::string db = folder.Path() + "/accounts.sqlite";
    std::string error;
    {
        auto store = OpenSqliteAccountStore(db, error);
        ASSERT_TRUE(store) << error;
        SAccountRecord r;
        r.qq = 5;
        r.passwordHash = "h";
        ASSERT_EQ(store->Insert(r), EInsertResult::Inserted);
        // Loosened while open, as an old version or a careless copy left them.
        for (const char* suffix : { "", "-wal", "-shm" })
            ASSERT_EQ(::chmod((db + suffix).c_str(), 0644), 0) << suffix;
    }
    if (::access((db + "-wal").c_str(), F_OK) != 0) {
        // SQLite removed its companions at close: plant loose ones as a crash leaves them.
        for (const char* suffix : { "-wal", "-shm" }) {
            int fd = ::open((db + suffix).c_str(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
            ::chmod((db + suffix).c_str(), 0644);
        }
    }
    ASSERT_EQ(::chmod(db.c_str(), 0644), 0);
    auto store = OpenSqliteAccountStore(db, error);
    ASSERT_TRUE(store) << error;
    EXPECT_TRUE(store->Find(5).record);
    EXPECT_EQ(Mode(db), 0600u);
    EXPECT_EQ(Mode(db + "-wal"), 0600u);
    EXPECT_EQ(Mode(db + "-shm"), 0600u);
}

TEST(SqliteFileTest, ALinkInThePlaceOfTheDatabaseOrItsLogIsRefused)
{
    test::CTempFolder folder;
    const std::string target = folder.Path() + "/elsewhere";
    {
        int fd = ::open(target.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    std::string error;
    const std::string linked = folder.Path() + "/linked.sqlite";
    ASSERT_EQ(::symlink(target.c_str(), linked.c_str()), 0);
    EXPECT_FALSE(OpenSqliteAccountStore(linked, error));
    EXPECT_NE(error.find("cannot open database"), std::string::npos) << error;

    const std::string db = folder.Path() + "/accounts.sqlite";
    ASSERT_EQ(::symlink(target.c_str(), (db + "-wal").c_str()), 0);
    EXPECT_FALSE(OpenSqliteAccountStore(db, error));
    EXPECT_EQ(Mode(target), 0644u);
}

} // namespace
} // namespace yunxia
