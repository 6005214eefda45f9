/*
 * Runs the profile folder storage against a real temporary directory, checking both the returned
 * values and what lies on disk afterwards. The cases cover the life of one folder, the refusal of
 * malformed identifiers, the listings, and Init on a present and on an unmakeable root. The
 * fixture calls Init before each test, so the tests start with an empty profiles folder.
 */
#include "launcher/internal/browser/storage/local/local_storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "launcher/internal/browser/storage/local/test_support.h"
#include "launcher/internal/errors.h"
#include "testing/temp_dir.h"

namespace tessaro::launcher::local {
namespace {

using tessaro::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace stdfs = std::filesystem;

using testing::kProfile;
using testing::kUser;
using testing::kWorkspace;

class LocalStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::Logged();
    storage_->Init();
  }
  std::string Profiles() const { return tmp_.Join("profiles"); }
  std::string ProfileDir() const {
    return Profiles() + "/" + std::string(kUser) + "/" + std::string(kWorkspace) + "/" + std::string(kProfile);
  }

  TempDir tmp_;
  // Declared after tmp_ because its initializer calls tmp_.Join, and members are initialized in
  // declaration order.
  std::shared_ptr<ProfileLocalStorage> storage_ = NewProfileLocalStorage(tmp_.Join("profiles"));
};

TEST_F(LocalStorageTest, FolderLifecycle) {
  auto absent = storage_->Get(kUser, kWorkspace, kProfile);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), ErrProfileNotExists);

  auto made = storage_->Create(kUser, kWorkspace, kProfile);
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(made->path, ProfileDir());
  EXPECT_TRUE(made->created);
  EXPECT_TRUE(stdfs::is_directory(ProfileDir()));

  auto again = storage_->Create(kUser, kWorkspace, kProfile);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->path, ProfileDir());
  EXPECT_FALSE(again->created);
  EXPECT_EQ(storage_->Get(kUser, kWorkspace, kProfile).value_or(""), ProfileDir());

  tessaro::testing::WriteFile(ProfileDir() + "/Cookies", "data");
  // An empty Error converts to false, so EXPECT_FALSE asserts success here.
  EXPECT_FALSE(storage_->Remove(kUser, kWorkspace, kProfile));
  EXPECT_FALSE(stdfs::exists(ProfileDir()));
  // Remove takes away the last level only; the workspace folder stays, though it is now empty.
  EXPECT_TRUE(stdfs::is_directory(stdfs::path(ProfileDir()).parent_path()));
  EXPECT_FALSE(storage_->Remove(kUser, kWorkspace, kProfile)) << "a missing folder is removed already";
}

TEST_F(LocalStorageTest, IdentifiersThatAreNoCanonicalUUIDsAreRefused) {
  ASSERT_TRUE(storage_->Create(kUser, kWorkspace, kProfile));
  const std::string beside = tmp_.Join("beside");
  stdfs::create_directory(beside);
  tessaro::testing::WriteFile(beside + "/keep", "x");

  // The last entries are kProfile in upper case, in braces and without hyphens, so a lenient UUID
  // parser would fail this test. As a profile identifier "../../../beside" climbs from
  // profiles/user/workspace to the folder made above, which Remove would delete if it joined the
  // text unchecked.
  const std::string ids[] = {"",
                             "..",
                             "../x",
                             "a/b",
                             "F0E1D2C3-B4A5-4968-A7B6-C5D4E3F2A1B0",
                             "{f0e1d2c3-b4a5-4968-a7b6-c5d4e3f2a1b0}",
                             "../../../beside",
                             "f0e1d2c3b4a54968a7b6c5d4e3f2a1b0"};
  auto check = [](const Error& err, const std::string& what) {
    EXPECT_EQ(err.Text(), "workspaces not exist") << what;
    EXPECT_TRUE(Is(err, ErrWorkspacesNotExist)) << what;
    EXPECT_TRUE(Is(err, ErrBadRequest)) << what;
    EXPECT_EQ(HandleError(err).HTTPStatus, 400) << what;
  };
  // Each of the 8 texts takes each of the 3 positions beside two valid identifiers, which gives 24
  // triples.
  for (const std::string& id : ids) {
    const std::string where[3][3] = {{id, std::string(kWorkspace), std::string(kProfile)},
                                     {std::string(kUser), id, std::string(kProfile)},
                                     {std::string(kUser), std::string(kWorkspace), id}};
    for (const auto& [u, w, p] : where) {
      const std::string what = "[" + u + "/" + w + "/" + p + "]";
      auto made = storage_->Create(u, w, p);
      ASSERT_FALSE(made) << what;
      check(made.error(), what);
      auto got = storage_->Get(u, w, p);
      ASSERT_FALSE(got) << what;
      check(got.error(), what);
      check(storage_->Remove(u, w, p), what);
      auto profiles = storage_->Profiles(u, w);
      // Profiles takes no profile identifier. With the bad text in third place its two arguments
      // are valid, so no refusal is expected.
      if (u != kUser || w != kWorkspace) {
        ASSERT_FALSE(profiles) << what;
        check(profiles.error(), what);
      }
    }
    auto workspaces = storage_->Workspaces(id);
    ASSERT_FALSE(workspaces) << id;
    check(workspaces.error(), id);
  }
  EXPECT_TRUE(stdfs::exists(beside + "/keep"));
  EXPECT_TRUE(stdfs::is_directory(ProfileDir()));
  auto users = storage_->Users();
  ASSERT_TRUE(users);
  EXPECT_THAT(*users, ElementsAre(kUser)) << "nothing was made for a refused id";
}

TEST_F(LocalStorageTest, ListingsNameFoldersInByteOrder) {
  // Made after kProfile but starting with '0', so the expected order comes from sorting and not
  // from creation. Among the users '0' sorts before '6', and '6' before the 'b' of "branding".
  const std::string second = "0b3c1f6e-7a2d-4c59-9e1f-3a5b7c9d1e2f";
  ASSERT_TRUE(storage_->Create(kUser, kWorkspace, kProfile));
  ASSERT_TRUE(storage_->Create(kUser, kWorkspace, second));
  ASSERT_TRUE(storage_->Create(second, kWorkspace, kProfile));
  stdfs::create_directory(Profiles() + "/branding");
  tessaro::testing::WriteFile(Profiles() + "/stray-file", "x");
  // The link leads to a real folder, so a check that followed links would list it as a workspace.
  stdfs::create_directory_symlink(tmp_.Path(), Profiles() + "/" + std::string(kUser) + "/link");

  auto users = storage_->Users();
  ASSERT_TRUE(users);
  EXPECT_THAT(*users, ElementsAre(second, kUser, "branding"));
  auto workspaces = storage_->Workspaces(kUser);
  ASSERT_TRUE(workspaces);
  EXPECT_THAT(*workspaces, ElementsAre(kWorkspace));
  auto profiles = storage_->Profiles(kUser, kWorkspace);
  ASSERT_TRUE(profiles);
  EXPECT_THAT(*profiles, ElementsAre(second, kProfile));

  // Emptied first, so that the message found below must come from the next call.
  testing::Logged().Clear();
  // Both identifiers are well formed, but that user has no such workspace: the failure comes from
  // reading the folder, and the error is the plain sentinel.
  auto missing = storage_->Profiles(second, second);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ErrWorkspacesNotExist);
  EXPECT_THAT(testing::Logged().Text(), HasSubstr("can't list users"));
}

TEST_F(LocalStorageTest, InitMakesOnlyAMissingFolder) {
  // SetUp has already made the folder, so this Init must leave it and its contents alone.
  tessaro::testing::WriteFile(Profiles() + "/keep", "x");
  storage_->Init();
  EXPECT_TRUE(stdfs::exists(Profiles() + "/keep"));

  // A missing profiles folder that cannot be made ends the process.
  auto broken = NewProfileLocalStorage(tmp_.Join("missing/profiles"));
  // EXPECT_EXIT runs Init in a child process, so the exit does not end the test program. The
  // parent folder "missing" does not exist, which makes mkdir fail.
  EXPECT_EXIT(broken->Init(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace tessaro::launcher::local
