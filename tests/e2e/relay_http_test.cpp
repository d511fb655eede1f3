// The update files on the relay's HTTP side.
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/files.h"
#include "e2e/relay_helpers.h"
#include "support/tempdir.h"

namespace norvane::testing {
namespace {

// Only regular, non-hidden files directly inside the updates directory should be served; every
// other path gets 404.
TEST(RelayHttp, ServesOnlyPlainFilesOfTheUpdatesDirectory) {
  TempDir root;
  std::string dir = root.file("updates");
  // The subdirectory exists so that nested paths can be shown to be refused even when they are
  // real.
  ASSERT_TRUE(base::makeDirs(dir + "/sub", 0755).ok());
  const std::string manifest = R"({"linux":{"version":"2026.09.01-08.00","url":"/updates/norvane-linux"}})";
  ASSERT_TRUE(base::writeFileAtomic(dir + "/manifest", manifest, 0644).ok());
  ASSERT_TRUE(base::writeFileAtomic(dir + "/manifest-beta", "{}", 0644).ok());
  ASSERT_TRUE(base::writeFileAtomic(dir + "/norvane-linux", std::string("ELF\0\1\2", 6), 0644).ok());
  ASSERT_TRUE(base::writeFileAtomic(dir + "/.hidden", "h", 0644).ok());
  ASSERT_TRUE(base::writeFileAtomic(dir + "/sub/file", "s", 0644).ok());
  // The secret lives outside the updates directory, reachable only by traversal or through the
  // symlink made next.
  ASSERT_TRUE(base::writeFileAtomic(root.file("secret"), "top secret", 0644).ok());
  ASSERT_EQ(::symlink(root.file("secret").c_str(), (dir + "/link").c_str()), 0);

  RelayProcess relay({"-updates-dir", dir});
  ASSERT_NE(relay.port(), 0);
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // Query strings are ignored. Plain, percent-encoded and double-slash traversal, the directory
  // itself, subdirectories, dot files, symlinks and paths outside /updates all map to 404.
  const Case cases[] = {
      {"/updates/manifest", 200, manifest},
      {"/updates/manifest?cache=1", 200, manifest},
      {"/updates/manifest-beta", 200, "{}"},
      {"/updates/norvane-linux", 200, std::string("ELF\0\1\2", 6)},
      {"/updates/missing", 404, ""},
      {"/updates/", 404, ""},
      {"/updates/../secret", 404, ""},
      {"/updates/..%2fsecret", 404, ""},
      {"/updates/%2e%2e/secret", 404, ""},
      {"/updates//etc/passwd", 404, ""},
      {"/updates/sub/file", 404, ""},
      {"/updates/sub", 404, ""},
      {"/updates/.hidden", 404, ""},
      {"/updates/link", 404, ""},
      {"/secret", 404, ""},
      {"/", 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto res = httpRequest("127.0.0.1", relay.port(), c.target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(res->body, c.body);
    }
    // Applies to every case, 404s included, so no error body may leak the file behind the symlink.
    EXPECT_EQ(res->body.find("top secret"), std::string::npos);
  }
  auto json = httpRequest("127.0.0.1", relay.port(), "/updates/manifest");
  EXPECT_EQ(json->contentType, "application/json");
  auto post = httpRequest("127.0.0.1", relay.port(), "/updates/manifest", "POST");
  ASSERT_TRUE(post);
  // Only GET is served; a POST to an existing file gets 405, not the file.
  EXPECT_EQ(post->status, 405);
  // The WebSocket endpoint still works beside the files.
  auto client = relay.connect();
  ASSERT_TRUE(client);
  // The round trip proves the WebSocket side still answers while the updates directory is
  // configured.
  roundTrip(*client);
}

// Without -updates-dir, even the manifest names return 404.
TEST(RelayHttp, NoUpdatesDirectoryMeansNotFound) {
  RelayProcess relay;
  for (const char* target : {"/updates/manifest", "/updates/manifest-beta"}) {
    auto res = httpRequest("127.0.0.1", relay.port(), target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << target;
  }
  // A WebSocket upgrade on another path is not the relay endpoint.
  EXPECT_FALSE(WsTestClient::connect("127.0.0.1", relay.port(), "/other").ok());
}

}  // namespace
}  // namespace norvane::testing
