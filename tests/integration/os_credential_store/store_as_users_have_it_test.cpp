// The system credential store against a real Secret Service store, set up as its users
// have it (locked after a login or a restart, asking before it gives out a secret).
// Run through tests/support/secret_stores/with-store, which starts the store on a
// private session and says through CORVANE_TEST_STORE_CONTROL how the user answers
// the store's dialogs; without it every test skips, so no real store is touched.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "auth/token_store.hpp"
#include "os/credential_store.hpp"
#include "os/os.hpp"

namespace corvane::os {
namespace {

using namespace std::chrono_literals;

const std::string BASE_URL = "https://users-store.example";
const std::string ACCOUNT = "pat@users-store.example";

std::string store_name() { return get_env("CORVANE_TEST_STORE").value_or(""); }
std::string asks() { return get_env("CORVANE_TEST_STORE_ASKS").value_or("none"); }

std::string control(const std::string& verb) {
  const std::string command = get_env("CORVANE_TEST_STORE_CONTROL").value_or("false") + " " + verb;
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) out += buffer.data();
  return out;
}

size_t count_of(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

class StoreAsUsersHaveIt : public ::testing::Test {
 protected:
  void SetUp() override {
    if (store_name().empty()) GTEST_SKIP() << "needs a store started by tests/support/secret_stores/with-store";
    control("answer accept");
    (void)auth::delete_pat(store(), BASE_URL);
  }
  void TearDown() override {
    if (store_name().empty()) return;
    control("answer accept");
    (void)auth::delete_pat(store(), BASE_URL);
  }

  static CredentialStore& store() { return system_credential_store(); }

  static CredentialEntry entry() {
    auto formed = store().entry(auth::CREDENTIAL_SERVICE, ACCOUNT);
    EXPECT_TRUE(formed);
    return *formed;
  }

  // Locks the store as after a login or a restart, so that the next call has to
  // unlock it.
  static void lock() {
    if (asks() != "unlock" && asks() != "login") return;
    control("lock");
    const std::string check = get_env("CORVANE_TEST_STORE_CONTROL").value_or("false") + " locked";
    EXPECT_EQ(std::system(check.c_str()), 0) << "the store's default collection does not say Locked";
  }

  // Dialogs shown so far; each answered or dismissed one counts once.
  static size_t dialogs() {
    const std::string asked = control("asked");
    return count_of(asked, "password ") + count_of(asked, "confirm ");
  }

  // What the user is told when the store's dialog was dismissed: the store could not
  // be used, in words that say what happened.
  static void expect_refused(const CredentialError& error, const char* what) {
    EXPECT_FALSE(error.is_not_found()) << what << ": " << error.text();
    EXPECT_EQ(error.kind, CredentialError::Kind::NotAccessible) << what << ": " << error.text();
    EXPECT_NE(error.text().find("not unlocked"), std::string::npos) << what << ": " << error.text();
  }
};

// Reading, storing and deleting each unlock a locked store through its own dialog,
// answered by the user, and then do what they were asked.
TEST_F(StoreAsUsersHaveIt, AnsweredDialogLetsEveryOperationThrough) {
  const size_t before = dialogs();
  lock();
  ASSERT_TRUE(auth::save_pat(store(), BASE_URL, "tok-answered"));
  lock();
  auto loaded = auth::load_pat(store(), BASE_URL);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(*loaded, "tok-answered");
  lock();
  auto deleted = store().delete_entry(entry());
  EXPECT_TRUE(deleted) << deleted.error().text();
  if (asks() == "unlock") {
    EXPECT_EQ(dialogs() - before, 3U) << control("asked");
  }

  auto gone = store().get_secret(entry());
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is_not_found()) << gone.error().text();
}

// A dismissed dialog is a failure the user can act on, never "nothing stored", and
// nothing is lost: the token is still there once the store is unlocked.
TEST_F(StoreAsUsersHaveIt, DismissedDialogFailsEveryOperationAndLosesNothing) {
  if (asks() != "unlock" && asks() != "confirm") GTEST_SKIP() << "this store shows no dialog to dismiss";
  ASSERT_TRUE(auth::save_pat(store(), BASE_URL, "tok-kept"));
  control("answer dismiss");

  lock();
  auto loaded = store().get_secret(entry());
  ASSERT_FALSE(loaded);
  expect_refused(loaded.error(), "load");
  if (asks() == "unlock") {  // a store that only confirms reads and deletes lets a save through
    auto saved = store().set_secret(entry(), "tok-other");
    ASSERT_FALSE(saved);
    expect_refused(saved.error(), "save");
  }
  lock();
  auto deleted = store().delete_entry(entry());
  ASSERT_FALSE(deleted);
  expect_refused(deleted.error(), "delete");

  control("answer accept");
  auto kept = auth::load_pat(store(), BASE_URL);
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(*kept, "tok-kept");
}

// A dialog the user leaves open holds the operation only up to the thread's bound;
// then the operation fails and an unlock dialog goes away with it.
TEST_F(StoreAsUsersHaveIt, UnansweredDialogEndsAtTheBoundAndIsClosed) {
  if (asks() != "unlock" && asks() != "confirm") GTEST_SKIP() << "this store shows no dialog to leave open";
  ASSERT_TRUE(auth::save_pat(store(), BASE_URL, "tok-waiting"));
  control("answer ignore");
  lock();
  const std::string before = control("asked");
  Result<StoredSecret, CredentialError> loaded = CredentialError{};
  {
    CredentialWaitBound bound(2s);
    loaded = store().get_secret(entry());
  }
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, CredentialError::Kind::NotAccessible) << loaded.error().text();
  EXPECT_NE(loaded.error().text().find("in time"), std::string::npos) << loaded.error().text();
  // The store closes the dismissed prompt a moment after the client gives up. An access
  // dialog holds a reply, not a prompt, so nothing can close it.
  if (asks() != "unlock") return;
  std::string after;
  for (int i = 0; i < 100 && count_of(after = control("asked"), "closed") == count_of(before, "closed"); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GT(count_of(after, "closed"), count_of(before, "closed")) << after;
}

TEST(CredentialWaitBound, InnerBoundNeverReachesPastTheOuter) {
  EXPECT_FALSE(CredentialWaitBound::current());
  const auto soon = CredentialWaitBound::Clock::now() + 1s;
  {
    CredentialWaitBound outer(soon);
    {
      CredentialWaitBound inner(1h);
      EXPECT_EQ(CredentialWaitBound::current(), soon);
    }
    {
      CredentialWaitBound inner(soon - 500ms);
      EXPECT_EQ(CredentialWaitBound::current(), soon - 500ms);
    }
    EXPECT_EQ(CredentialWaitBound::current(), soon);
  }
  EXPECT_FALSE(CredentialWaitBound::current());
}

// A store that holds the reply of GetSecrets while its user reads an access dialog
// must not be given up after D-Bus's default time-out of 25 s.
TEST(SlowStore, ReadWaitsPastTheDBusDefaultTimeOut) {
  if (store_name() != "slow") GTEST_SKIP() << "needs the stand-in store of with-store slow";
  CredentialStore& store = system_credential_store();
  auto entry = store.entry(auth::CREDENTIAL_SERVICE, ACCOUNT);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(store.set_secret(*entry, "tok-slow"));
  control("hold GetSecrets");
  auto read = std::async(std::launch::async, [&] { return store.get_secret(*entry); });
  // The time must really pass: D-Bus's own time-out is what is being outlived.
  ASSERT_EQ(read.wait_for(27s), std::future_status::timeout) << "the read ended while its reply was held";
  control("release");
  auto loaded = read.get();
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->secret, "tok-slow");
  EXPECT_TRUE(store.delete_entry(*entry));
}

}  // namespace
}  // namespace corvane::os
