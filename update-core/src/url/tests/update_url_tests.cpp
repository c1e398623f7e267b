#include "url/update_url.hpp"

#include <gtest/gtest.h>

#include <random>

namespace lumetra {
namespace {

constexpr std::string_view kHttps = "更新地址必须使用 HTTPS（测试仅允许数字回环地址 HTTP）";
constexpr std::string_view kInvalid = "更新地址无效";

std::string checked(std::string_view address, bool test_source) {
  const auto url = check_update_url(address, test_source);
  return url ? serialize_url(*url) : url.error();
}

TEST(UpdateUrl, AppliesTheAddressRule) {
  struct Case {
    std::string_view address;
    bool testSource;
    std::string_view expected;  // the normalised address, or the refusal
  };
  const Case cases[] = {
      {"https://Updates.Example.COM/updates/stable.json", false, "https://updates.example.com/updates/stable.json"},
      {"https://example.com:8443/a/../pkg.bin?x=1", false, "https://example.com:8443/pkg.bin?x=1"},
      {"https://example.com:443/pkg", false, "https://example.com/pkg"},
      {"  https://example.com/a b  ", false, "https://example.com/a%20b"},
      {"http://127.0.0.1:8080/updates/beta.json", false, kHttps},
      {"http://127.0.0.1:8080/updates/beta.json", true, "http://127.0.0.1:8080/updates/beta.json"},
      {"http://[::1]:9/x", false, kHttps},
      {"http://[::1]:9/x", true, "http://[::1]:9/x"},
      {"http://[0:0:0:0:0:0:0:1]/x", true, "http://[::1]/x"},
      {"http://127.1/x", true, "http://127.0.0.1/x"},
      {"http://0x7f.0.0.1/x", true, "http://127.0.0.1/x"},
      {"http://2130706433/x", true, "http://127.0.0.1/x"},
      {"http://localhost/x", true, kHttps},
      {"http://127.0.0.2/x", true, kHttps},
      {"http://example.com/x", true, kHttps},
      {"https://user@example.com/", false, kHttps},
      {"https://user:secret@example.com/", false, kHttps},
      {"https://:secret@example.com/", false, kHttps},
      {"https://example.com/pkg#", false, kHttps},
      {"https://example.com/pkg#part", false, kHttps},
      {"http://user@127.0.0.1/", true, kHttps},
      {"ftp://example.com/pkg", false, kHttps},
      {"file:///tmp/pkg", true, kHttps},
      {"mailto:someone@example.com", false, kHttps},
      {"HTTPS://example.com/", false, "https://example.com/"},
      {"not a url", false, kInvalid},
      {"", false, kInvalid},
      {"//example.com/pkg", false, kInvalid},
      {"https://", false, kInvalid},
      {"https://exa mple.com/", false, kInvalid},
      {"https://example.com:65536/", false, kInvalid},
      {"https://[::1/", false, kInvalid},
      {"https://256.0.0.1/", false, kInvalid},
      {"https://ex%2Fample.com/", false, kInvalid},
      {"https://@example.com/", false, "https://example.com/"},  // an empty user name is no user name
      {"https://user@/", false, kInvalid},
      {"foo://[bad/", false, kInvalid},
  };
  for (const auto& c : cases) EXPECT_EQ(checked(c.address, c.testSource), c.expected) << c.address;
}

TEST(UpdateUrl, NormalisesHostsByTheUrlStandard) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://bücher.example/", "https://xn--bcher-kva.example/"},
      {"https://ÉXAMPLE.com/", "https://xn--xample-9ua.com/"},
      {"https://example。com/", "https://example.com/"},
      {"https://1.2.3.４/", "https://1.2.3.4/"},
      {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/"},
      {"https://[::ffff:127.0.0.1]/", "https://[::ffff:7f00:1]/"},
      {"https://example.com./", "https://example.com./"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"https:example.com/x", "https://example.com/x"},
      {"https://example.com/%2e%2E/x/./y/..", "https://example.com/x/"},
      {"https://example.com/?a='b c'", "https://example.com/?a=%27b%20c%27"},
  };
  for (const auto& [address, expected] : cases) EXPECT_EQ(checked(address, false), expected) << address;
  EXPECT_EQ(checked("https://xn--a.example/", false), kInvalid);
  EXPECT_EQ(checked("https://1.2.3.4.5/", false), kInvalid);
}

TEST(ManifestAddress, JoinsTheEndpointAndTheChannel) {
  const auto address = [](std::string_view endpoint, std::string_view channel, bool test_source) {
    const auto url = manifest_address(endpoint, channel, test_source);
    return url ? serialize_url(*url) : url.error();
  };
  EXPECT_EQ(address("https://example.com/updates//", "beta", false), "https://example.com/updates/beta.json");
  EXPECT_EQ(address("https://example.com/updates", "stable", false), "https://example.com/updates/stable.json");
  EXPECT_EQ(address("https://example.com/updates", "Stable", false), "无效的更新通道");
  EXPECT_EQ(address("http://127.0.0.1:9/updates", "stable", false), kHttps);
  EXPECT_EQ(address("http://127.0.0.1:9/updates", "stable", true), "http://127.0.0.1:9/updates/stable.json");
}

TEST(Url, ParsingItsOwnSerialisationGivesTheSameAddress) {
  const std::string_view seeds[] = {
      "https://example.com/updates/stable.json", "http://127.0.0.1:8080/a?b#c", "http://[::1]:9/x",
      "https://user:pw@host.example:443/p/../q",  "ftp://a.b/c",                 "file:///C:/x/y",
      "foo://h/p?q",                             "mailto:a@b",                  "https://0x7f.1/",
      "https://[1:2::3]/",                       "sc://h\xc3\xb1/x",            "https://a.b/%2e%2e/x",
  };
  const std::string_view pieces[] = {":", "/", "@", "[", "]", "%", ".", "?", "#", "\\", " ", "0", "9", "x", "-",
                                     "|", "^", "'", "\xc3\xa9", "\xe3\x80\x82", "%41", "%2e", "%00", "\t", "xn--"};
  std::mt19937 random(1218);
  for (int round = 0; round < 20000; ++round) {
    std::string text(seeds[random() % std::size(seeds)]);
    for (unsigned edits = 1 + random() % 4; edits > 0; --edits) {
      const std::size_t at = random() % (text.size() + 1);
      const std::string_view piece = pieces[random() % std::size(pieces)];
      switch (random() % 3) {
        case 0: text.insert(at, piece); break;
        case 1: text.replace(at, at < text.size() ? 1 : 0, piece); break;
        default: if (at < text.size()) text.erase(at, 1);
      }
    }
    const auto url = parse_url(text);
    if (!url) continue;
    const std::string serialised = serialize_url(*url);
    const auto again = parse_url(serialised);
    ASSERT_TRUE(again) << text << " -> " << serialised;
    EXPECT_EQ(serialize_url(*again), serialised) << text;
  }
}

}  // namespace
}  // namespace lumetra
