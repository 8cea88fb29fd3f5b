/*
 * Tests how the shared core builds media and storage URLs, converts between their forms, and makes
 * streaming cookies and signed request headers. The fixture points every configured base address
 * at a test host and sets the application key and secret on the shared singleton before each test.
 * TearDown clears the sandbox, stress-test and staging flags so that one test's flag choices do
 * not reach the next. Most tests are table driven: each row fixes the flags or an input and the
 * exact text expected back.
 */
#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKCore.hpp>

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>

using namespace palora;

namespace {

struct ResourceURLs : testing::Test {
    void SetUp() override {
        auto& config = core.configuration;
        config.mediaDeliveryBaseURL = "https://media.test";
        config.resourceStorageBaseURL = "https://store.test";
        config.resourceStorageStagingBaseURL = "https://store-staging.test";
        config.baseURLOverride = "https://api.test/api/";
        core.applicationKey = "app-key";
        core.applicationSecret = "app-secret";
    }
    // Only the three flags are restored here; every other field changed by a test is reset by the
    // next SetUp or by the test itself.
    void TearDown() override { core.useSandbox = core.stressTest = core.staging = false; }
    // Every test in this fixture reads and changes this one shared object, so the tests depend on
    // SetUp and TearDown for isolation.
    KSSDKCore& core = KSSDKCore::sharedInstance();
};

}  // namespace

TEST_F(ResourceURLs, DeliveryFormsFollowTheSandboxFlagOnly) {
    struct Row {
        bool sandbox;
        bool otherFlags;
        std::string cloud;
    };
    // The second row turns stress test and staging on with sandbox off and still expects the
    // production cloud name; only the third row, with sandbox on, switches to the staging name.
    for (const Row& row : std::vector<Row>{{false, false, "kestrune-palora"},
                                           {false, true, "kestrune-palora"},
                                           {true, false, "kestrune-palora-staging"}}) {
        core.useSandbox = row.sandbox;
        core.stressTest = core.staging = row.otherFlags;
        const std::string base = "https://media.test/" + row.cloud;
        // For "abc/def" the full image is the media base, the cloud name, "/image/upload/", the id
        // and ".jpg"; thumbnails insert the "w_200,c_scale" segment before the id, and videos use
        // "/video/upload/" with ".m4v" for streaming.
        EXPECT_EQ(core.fullImage("abc/def"), base + "/image/upload/abc/def.jpg");
        EXPECT_EQ(core.thumbnailImage("abc/def"), base + "/image/upload/w_200,c_scale/abc/def.jpg");
        EXPECT_EQ(core.videoStreamingURL("v1"), base + "/video/upload/v1.m4v");
        EXPECT_EQ(core.videoThumbnailURL("v1"), base + "/video/upload/w_200,c_scale/v1.jpg");
    }
}

TEST_F(ResourceURLs, BaseAddresses) {
    EXPECT_EQ(core.cloudinaryBaseURL(), "https://media.test");
    EXPECT_EQ(core.privateResourceURL(), "https://api.test/api/v3/album/resource?url=");
    EXPECT_EQ(core.paloraStorageCloudBaseURL(), "https://store.test");
    // Unlike the delivery URLs, any one of the three flags alone moves the storage base to
    // staging; each flag is cleared again straight away so the next pass tests one flag by itself.
    for (bool* flag : {&core.useSandbox, &core.stressTest, &core.staging}) {
        *flag = true;
        EXPECT_EQ(core.paloraStorageCloudBaseURL(), "https://store-staging.test");
        *flag = false;
    }
    // A core made apart from the singleton has an untouched configuration and shows the built-in
    // media base.
    KSSDKCore defaults;
    EXPECT_EQ(defaults.cloudinaryBaseURL(), "https://res.cloudinary.com");
}

TEST_F(ResourceURLs, VideoURLTestIsASubstringTestOfTheCloudName) {
    EXPECT_TRUE(core.isPaloraVideoURL(core.fullImage("x")));
    EXPECT_TRUE(core.isPaloraVideoURL(core.videoStreamingURL("x")));
    EXPECT_FALSE(core.isPaloraVideoURL("https://media.test/other-cloud/video/upload/x.m4v"));
    EXPECT_FALSE(core.isPaloraVideoURL("https://media.test/KESTRUNE-PALORA/video/upload/x.m4v"));
    // The production name is part of the staging one.
    EXPECT_TRUE(core.isPaloraVideoURL("https://media.test/kestrune-palora-staging/video/upload/x.m4v"));
    // With sandbox on, the staging name is the one looked for, and a production URL, which lacks
    // the staging suffix, no longer matches.
    core.useSandbox = true;
    EXPECT_FALSE(core.isPaloraVideoURL("https://media.test/kestrune-palora/video/upload/x.m4v"));
}

TEST_F(ResourceURLs, ConversionsAndTheirRoundTrips) {
    const std::string media = core.fullImage("abc/def");
    const std::string wrappedTarget = "https://media.test/c/video/upload/a.m4v?sig=1&exp=2#t=3";
    struct Row {
        std::string name;
        std::string converted;
        std::string expected;
        std::string back;
    };
    // "public" swaps the media base for the storage base and keeps the path; "private"
    // percent-encodes the whole target, including its '?', '&', '=' and '#', into the query
    // parameter; "unrelated" text is left alone; and "every occurrence" shows that each copy of
    // the base in the text is replaced.
    const std::vector<Row> rows = {
        {"public", core.convertToPaloraPublicResource(media),
         "https://store.test/kestrune-palora/image/upload/abc/def.jpg", media},
        {"private", core.convertToPaloraPrivateResource(wrappedTarget),
         "https://api.test/api/v3/album/resource?url="
         "https%3A%2F%2Fmedia.test%2Fc%2Fvideo%2Fupload%2Fa.m4v%3Fsig%3D1%26exp%3D2%23t%3D3",
         wrappedTarget},
        {"private of public", core.convertToPaloraPrivateResource(core.convertToPaloraPublicResource(media)),
         "https://api.test/api/v3/album/resource?url=https%3A%2F%2Fstore.test%2Fkestrune-palora%2Fimage%2Fupload%2Fabc%"
         "2Fdef.jpg",
         "https://store.test/kestrune-palora/image/upload/abc/def.jpg"},
        {"unrelated", core.convertToPaloraPublicResource("https://elsewhere.test/x.jpg"),
         "https://elsewhere.test/x.jpg", "https://elsewhere.test/x.jpg"},
        {"every occurrence", core.convertToPaloraPublicResource("https://media.test/a https://media.test/b"),
         "https://store.test/a https://store.test/b", "https://media.test/a https://media.test/b"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.converted, row.expected) << row.name;
        // Converting back removes one layer only: for "private of public" the result is the public
        // storage URL, not the original media URL.
        EXPECT_EQ(core.convertFromPaloraResource(row.converted), row.back) << row.name;
    }
    // A URL wrapped as it is, by an older writer, comes back as it is.
    EXPECT_EQ(core.convertFromPaloraResource(core.privateResourceURL() + wrappedTarget), wrappedTarget);
    // Text that contains neither base nor the private prefix comes back unchanged.
    EXPECT_EQ(core.convertFromPaloraResource("plain text"), "plain text");
}

// Overriding the three virtual base accessors changes every derived URL, so the URL builders and
// conversions call these accessors instead of reading the configuration directly; for example
// "a&b" is wrapped as "a%26b" after the custom prefix and unwrapped again.
TEST_F(ResourceURLs, OverriddenBasesChangeEveryURL) {
    struct Custom : KSSDKCore {
        std::string cloudinaryBaseURL() const override { return "https://cdn.custom"; }
        std::string paloraStorageCloudBaseURL() const override { return "https://keep.custom"; }
        std::string privateResourceURL() const override { return "https://api.custom/p?u="; }
    } custom;
    EXPECT_EQ(custom.fullImage("p"), "https://cdn.custom/kestrune-palora/image/upload/p.jpg");
    EXPECT_EQ(custom.convertToPaloraPublicResource(custom.fullImage("p")),
              "https://keep.custom/kestrune-palora/image/upload/p.jpg");
    EXPECT_EQ(custom.convertToPaloraPrivateResource("a&b"), "https://api.custom/p?u=a%26b");
    EXPECT_EQ(custom.convertFromPaloraResource("https://api.custom/p?u=a%26b"), "a&b");
}

TEST_F(ResourceURLs, StreamingCookies) {
    // The port and the query are dropped: the cookies take only the host as their domain and only
    // "/videos/a.m4v" as their path.
    auto cookies = core.cookiesForPaloraStreaming("https://stream.test:8443/videos/a.m4v?x=1");
    ASSERT_TRUE(cookies);
    // Exactly two cookies are made, always in this order: the token first, then the application
    // id.
    ASSERT_EQ(cookies->size(), 2u);
    const auto& token = (*cookies)[0];
    const auto& app = (*cookies)[1];
    EXPECT_EQ(token.name(), "token");
    // The token's content is not fixed here, only that it is not empty.
    EXPECT_FALSE(token.value().empty());
    EXPECT_EQ(app.name(), "app_id");
    EXPECT_EQ(app.value(), "app-key");
    for (const auto& cookie : *cookies) {
        EXPECT_EQ(cookie.domain(), "stream.test");
        EXPECT_EQ(cookie.path(), "/videos/a.m4v");
        EXPECT_EQ(cookie.version(), 0);
    }
    // The header form is the name and the value joined by '='.
    EXPECT_EQ(app.headerValue(), "app_id=app-key");

    cookies = core.cookiesForPaloraStreaming("https://stream.test");
    ASSERT_TRUE(cookies);
    // A URL without a path gets the root path "/".
    EXPECT_EQ((*cookies)[0].path(), "/");

    // Text that is not a URL, and a URL with a non-web scheme, give no cookies.
    EXPECT_FALSE(core.cookiesForPaloraStreaming("not a url"));
    EXPECT_FALSE(core.cookiesForPaloraStreaming("file:///tmp/x"));
    core.applicationKey = "key;with=separators";
    // An application key holding ';' or '=' cannot be carried as a cookie value, so no cookies are
    // made at all.
    EXPECT_FALSE(core.cookiesForPaloraStreaming("https://stream.test/"));
}

TEST(HttpCookie, CreationRefusesWhatACookieCannotCarry) {
    struct Row {
        HttpCookie::Properties properties;
        bool made;
    };
    // An empty value and an empty path are accepted. An empty name or domain is refused, as is a
    // space in the name, a ';' in the value, domain or path, and a CR LF in the value that would
    // start a new header line.
    const std::vector<Row> rows = {
        {{"token", "a.b-c_d", "host.test", "/p", 0}, true},
        {{"token", "", "host.test", "", 0}, true},
        {{"", "v", "host.test", "/", 0}, false},
        {{"to ken", "v", "host.test", "/", 0}, false},
        {{"token", "v;x", "host.test", "/", 0}, false},
        {{"token", "v\r\nSet-Cookie: x", "host.test", "/", 0}, false},
        {{"token", "v", "", "/", 0}, false},
        {{"token", "v", "host.test;x", "/", 0}, false},
        {{"token", "v", "host.test", "/a;b", 0}, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(HttpCookie::create(row.properties).has_value(), row.made)
            << row.properties.name << "=" << row.properties.value << " " << row.properties.domain;
}

TEST_F(ResourceURLs, PreparedRequestCarriesTheHeaderSet) {
    // The signed token carries the time in whole seconds: both sets are made within one.
    std::map<std::string, std::string> fromCore, fromRequest;
    // Up to three tries: the loop stops as soon as both header sets were made within the same
    // second; if every try crosses a second boundary, the comparison below can still differ.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::time_t before = std::time(nullptr);
        fromCore = core.paloraHttpHeader();
        fromRequest = KSRequest::paloraHeader();
        if (std::time(nullptr) == before) break;
    }
    // The maps must match key for key, so the core and KSRequest produce the same header names and
    // values.
    EXPECT_EQ(fromCore, fromRequest);
    auto request = core.paloraRequest("https://stream.test/a.m4v", "GET");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url, "https://stream.test/a.m4v");
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->headers.at("APP_ID"), "app-key");
    EXPECT_TRUE(request->headers.at("Authorization").starts_with("Bearer "));

    // Only an https URL with a host is accepted: plain http, a missing scheme, empty text and a
    // scheme with no host are all refused.
    for (const char* url : {"http://stream.test/a", "stream.test/a", "", "https://"})
        EXPECT_FALSE(core.paloraRequest(url, "GET")) << url;
    // The method must be non-empty, exactly uppercase and free of line breaks.
    for (const char* method : {"", "get", "GET\r\nX: y"}) EXPECT_FALSE(core.paloraRequest("https://s.test/", method));
    core.uiVersion = "ui\r\nInjected: 1";
    // A line break in the optional UI version makes the whole request refused; it is cleared
    // afterwards because SetUp does not reset it.
    EXPECT_FALSE(core.paloraRequest("https://stream.test/a.m4v", "GET"));
    core.uiVersion.reset();
}
