// File object transfer against the fake sync service (Local kind): uploads in sealed parts and their
// resumption, imports recognised by their header, verified downloads through a cache of sealed parts,
// and what the service holds, opened by an independent reader.
#include <gtest/gtest.h>

#include <sstream>

#include "ObjectTestSupport.h"
#include "base/Crypto.h"
#include "base/Errors.h"
#include "cloud/CloudErrors.h"
#include "signin/ProviderHttp.h"

namespace tarnwick {
namespace {

using cloud_test::Count;
using cloud_test::Lines;
using cloud_test::PathId;
using cloud_test::Thrown;

// The content is cut into parts of this size. Sealing adds 28 bytes to each, a 12-byte nonce and a
// 16-byte tag.
constexpr std::int64_t kPart = CloudDevice::kObjectPartSize;
// Slot k of a cache starts at k times this value, whatever the content, so a part is found there
// without an index.
constexpr std::int64_t kSlot = CloudDevice::kCacheSlot;

const cloud_test::FakeSyncService& Fake() { return cloud_test::ObjectFake(); }

// A source whose content or length changes once its first pass is over (at its second seek).
class ChangingSource final : public DataStream {
public:
    enum class Change { Content, Length };
    ChangingSource(Bytes bytes, Change change) : inner_(std::move(bytes)), change_(change) {}
    bool CanRead() const noexcept override { return true; }
    bool CanWrite() const noexcept override { return false; }
    bool CanSeek() const noexcept override { return true; }
    // Only the reported length grows; the bytes stay as they were. The uploader has to look at the
    // length again to notice this change.
    std::int64_t Length() const override { return inner_.Length() + (changed_ && change_ == Change::Length ? 1 : 0); }
    std::int64_t Position() const override { return inner_.Position(); }
    // The first seek opens the pass that reads the content, the second the pass that sends it. The
    // change is made before the second seek takes effect, so the two passes see different sources.
    void Seek(std::int64_t position) override {
        if (++seeks_ == 2) {
            changed_ = true;
            if (change_ == Change::Content) {
                Bytes bytes = inner_.Contents();
                // One flipped bit in the last byte keeps the length, so only the digest can reveal
                // it, and only once the whole content has been read again.
                bytes.back() ^= 1;
                inner_ = MemoryStream(std::move(bytes));
            }
        }
        inner_.Seek(position);
    }
    void SetLength(std::int64_t) override { throw NotSupportedException(); }
    std::size_t Read(std::span<std::uint8_t> buffer) override { return inner_.Read(buffer); }
    void Write(std::span<const std::uint8_t>) override { throw NotSupportedException(); }
    void Flush() override {}

private:
    MemoryStream inner_;
    Change change_;
    int seeks_ = 0;
    bool changed_ = false;
};

struct Device {
    // Must stay above the client: members are initialised in the order they are declared, and the
    // client is built from this identity. Every Device registers anew.
    DeviceIdentity identity = cloud_test::RegisteredDevice();
    CloudDevice client{CloudServer::Local, identity, Fake().Port()};

    // Reads the object's history from the start and keeps the last entry, which is its newest
    // version, deleted or not. An id without any version throws.
    CloudObject Current(const Guid& id) {
        std::optional<CloudObject> last;
        for (CloudObject& o : client.Objects(0, id, false).All()) last = std::move(o);
        if (!last) throw std::runtime_error("no version");
        return *last;
    }
};

// Without a cache, every part is fetched from the service.
Bytes Downloaded(CloudDevice& client, const CloudObject& object, DataStream* cache = nullptr) {
    MemoryStream out;
    client.DownloadObject(object, out, cache);
    return out.Contents();
}

TEST(CloudObjectTransfer, PartsFollowTheLengthAndOpenWithAnIndependentReader) {
    Fake().Reset();
    Device device;
    const struct {
        std::int64_t length;
        // The edges of the split: no content has no part, an exact part size does not leave an
        // empty part behind, and one byte more opens a second part.
        std::size_t parts;
    } sizes[] = {{0, 0}, {kPart, 1}, {kPart + 1, 2}, {5, 1}};
    int n = 0;
    for (const auto& size : sizes) {
        // The name takes part in an import's id, so a new number each time keeps the four uploads
        // apart as four objects.
        const std::string name = "Relevé n°" + std::to_string(++n) + " <privé>.pdf";
        MemoryStream source = cloud_test::Content(static_cast<std::size_t>(size.length));
        // Clears the log so that the lines below belong to this upload alone. The stored objects
        // survive it, since all four are found at the end.
        Fake().Reset();
        std::vector<std::int64_t> progress;
        const Guid id = device.client.UploadObject(name, source, std::nullopt, 0,
                                                   [&](std::int64_t done) { progress.push_back(done); });
        const auto sent = Lines();
        EXPECT_EQ(sent.front(), "POST /v2/objects/start") << size.length;
        EXPECT_EQ(Count(sent, "PUT /v2/objects/"), size.parts) << size.length;
        EXPECT_EQ(sent.back(), "POST /v2/objects/commit") << size.length;
        // The last report equals the full length even for an empty file, so a progress display
        // always reaches its end.
        EXPECT_EQ(progress.back(), size.length);

        // Nothing of the name or the content travels in the clear.
        for (const auto& request : Fake().Requests()) {
            const std::string body = request["body"];
            EXPECT_EQ(body.find("Relev"), std::string::npos);
            if (size.length >= 5) {
                const std::string head(source.Contents().begin(), source.Contents().begin() + 5);
                EXPECT_EQ(body.find(head), std::string::npos);
            }
        }

        const CloudObject object = device.Current(id);
        EXPECT_EQ(object.Name, name);
        EXPECT_EQ(object.Length, size.length);
        // The digest covers the plain content, not the sealed parts, and is written in upper case.
        // That matters because downloads compare it exactly.
        EXPECT_EQ(object.Digest, HexUpper(Sha256(source.Contents())));
        Fake().Reset();
        EXPECT_EQ(Downloaded(device.client, object), source.Contents());
        // One request per part; a part of one byte comes with a Content-Length of 29, which the client checks.
        EXPECT_EQ(Count(Lines(), "GET /v2/objects/" + PathId(object.Operation) + "/"), size.parts);
    }

    // What the service holds opens from the layout alone: names, digests and content match, and each
    // import's id is the one its header derives.
    const nlohmann::json opened = cloud_test::OpenedObjects(device.identity);
    ASSERT_EQ(opened.size(), 4u);
    for (const auto& version : opened) {
        EXPECT_EQ(version["sha256"], version["digest"]);
        EXPECT_EQ(version["size"], version["length"]);
        EXPECT_TRUE(version["importId"].get<bool>());
        EXPECT_TRUE(version["name"].get<std::string>().starts_with("Relevé n°"));
    }
}

TEST(CloudObjectTransfer, TheSameImportIsRecognisedAndWrittenOverItsTrash) {
    Fake().Reset();
    Device device;
    const Bytes content = RandomBytes(3000);
    MemoryStream source{Bytes(content)};
    const Guid id = device.client.UploadObject("notes.txt", source, std::nullopt, 0);

    // Again, from this device and from another one of the vault: refused at start, found by name and
    // digest, no part sent.
    CloudDevice inviting(CloudServer::Local, device.identity, Fake().Port());
    const std::string secret = inviting.Invite(std::nullopt);
    const DeviceIdentity other = CloudDevice(CloudServer::Local, std::nullopt, Fake().Port()).Join(secret, "PC");
    CloudDevice second(CloudServer::Local, other, Fake().Port());
    for (CloudDevice* client : {&device.client, &second}) {
        Fake().Reset();
        // Starts at -1 so that a callback that was never called cannot be mistaken for a report of
        // 0.
        std::int64_t reported = -1;
        EXPECT_EQ(client->UploadObject("notes.txt", source, std::nullopt, 0, [&](std::int64_t d) { reported = d; }), id);
        // The full length is reported although no part is sent, so recognised content looks like a
        // finished upload to the caller.
        EXPECT_EQ(reported, 3000);
        const auto sent = Lines();
        EXPECT_EQ(Count(sent, "PUT "), 0u);
        EXPECT_EQ(Count(sent, "GET /v2/objects/" + PathId(id) + "/history?after=0"), 1u);
    }

    // Another name is another object; after a trash the same import writes version n + 2.
    EXPECT_NE(device.client.UploadObject("notes (2).txt", source, std::nullopt, 0), id);
    // Trashing writes a version of its own: the import was version 1, the trash is 2, and the same
    // import then lands as 3.
    device.client.TrashObject(device.Current(id));
    EXPECT_TRUE(device.Current(id).Deleted);
    EXPECT_EQ(device.client.UploadObject("notes.txt", source, std::nullopt, 0), id);
    const CloudObject again = device.Current(id);
    EXPECT_EQ(again.Version, 3);
    EXPECT_FALSE(again.Deleted);
    EXPECT_EQ(Downloaded(device.client, again), content);

    // A new version of an explicit object; a conflict there is the status, without a look-up.
    MemoryStream changed{RandomBytes(10)};
    // With an explicit id the last number is the version the caller builds on. Version 3 is
    // current here, so 4 is written.
    EXPECT_EQ(device.client.UploadObject("notes.txt", changed, id, 3), id);
    EXPECT_EQ(device.Current(id).Version, 4);
    Fake().Reset();
    // The object is now at version 4, so building on 3 again is out of date and gives 412 instead
    // of overwriting the newer version.
    EXPECT_EQ(Thrown<CloudHttpException>([&] { device.client.UploadObject("notes.txt", changed, id, 3); }).StatusCode(), 412);
    // For an import a conflict leads to a search of the history. With an explicit id it does not,
    // hence no GET in the log below.
    Fake().Script({{"method", "POST"}, {"path", "/v2/objects/start"}, {"status", 409}});
    EXPECT_EQ(Thrown<CloudHttpException>([&] { device.client.UploadObject("notes.txt", changed, id, 4); }).StatusCode(), 409);
    EXPECT_EQ(Count(Lines(), "GET "), 0u);

    // An import whose id holds another file fails with the status.
    Fake().Script({{"method", "POST"}, {"path", "/v2/objects/start"}, {"status", 412}});
    MemoryStream fresh{RandomBytes(10)};
    Fake().Script({{"method", "GET"}, {"path", "/v2/objects/" + PathId(id) + "/history?after=0"}, {"status", 200}, {"body", "[]"}});
    EXPECT_EQ(Thrown<CloudHttpException>([&] { device.client.UploadObject("notes.txt", fresh, id, 4); }).StatusCode(), 412);
}

TEST(CloudObjectTransfer, AnInterruptedUploadResumesItsOperation) {
    Fake().Reset();
    Device device;
    // Five full parts and one of 7 bytes make six parts, numbered 0 to 5.
    const Bytes content = RandomBytes(5 * kPart + 7);
    MemoryStream source{Bytes(content)};
    std::stop_source kill;
    EXPECT_THROW(device.client.UploadObject("film.mov", source, std::nullopt, 0,
                                            [&](std::int64_t done) {
                                                // The stop is asked for once parts 0 to 2 are done,
                                                // so exactly three parts reach the service and the
                                                // operation stays open.
                                                if (done == 3 * kPart) kill.request_stop();
                                            },
                                            kill.get_token()),
                 OperationCanceledException);
    const auto first = Lines();
    EXPECT_EQ(Count(first, "PUT "), 3u);
    const auto put = std::find_if(first.begin(), first.end(), [](const std::string& l) { return l.starts_with("PUT "); });
    // The 32 characters after the prefix are the operation's id, needed to prove that the second
    // attempt continues this same operation.
    const std::string operation = put->substr(std::string("PUT /v2/objects/").size(), 32);

    Fake().Reset();
    std::vector<std::int64_t> progress;
    const Guid id = device.client.UploadObject("film.mov", source, std::nullopt, 0,
                                               [&](std::int64_t done) { progress.push_back(done); });
    const auto sent = Lines();
    EXPECT_EQ(sent, (std::vector<std::string>{"POST /v2/objects/start", "PUT /v2/objects/" + operation + "/3",
                                              "PUT /v2/objects/" + operation + "/4", "PUT /v2/objects/" + operation + "/5",
                                              "POST /v2/objects/commit"}));
    // The first report already counts the three parts the service holds, so progress does not
    // start again from 0.
    EXPECT_EQ(progress.front(), 3 * kPart);
    EXPECT_EQ(progress.back(), static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(Downloaded(device.client, device.Current(id)), content);

    // An operation the service says is committed sends nothing more.
    MemoryStream small{RandomBytes(100)};
    Fake().Reset();
    // Committed outweighs the offset: next is 0, yet no part and no commit are sent, and the full
    // 100 bytes are reported.
    Fake().Script({{"method", "POST"}, {"path", "/v2/objects/start"}, {"status", 200}, {"body", R"({"next":0,"committed":true})"}});
    std::int64_t reported = -1;
    device.client.UploadObject("x.bin", small, std::nullopt, 0, [&](std::int64_t d) { reported = d; });
    EXPECT_EQ(reported, 100);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"POST /v2/objects/start"}));

    // Offsets beyond the parts, or no offset at all.
    for (const char* body : {R"({"next":2})", R"({"next":-1})", "null"}) {
        Fake().Script({{"method", "POST"}, {"path", "/v2/objects/start"}, {"status", 200}, {"body", body}});
        EXPECT_THROW(device.client.UploadObject("y.bin", small, std::nullopt, 0), InvalidDataException) << body;
    }
}

TEST(CloudObjectTransfer, ASourceChangedBetweenItsTwoReadsDropsTheOperation) {
    Fake().Reset();
    Device device;
    for (const auto change : {ChangingSource::Change::Content, ChangingSource::Change::Length}) {
        // Two full parts and one of 5 bytes, so three parts in all.
        ChangingSource source(RandomBytes(2 * kPart + 5), change);
        Fake().Reset();
        const auto failure = Thrown<IOException>([&] { device.client.UploadObject("a.bin", source, std::nullopt, 0); });
        EXPECT_EQ(failure.Message(), "Source modifiée pendant le transfert.");
        const auto sent = Lines();
        ASSERT_EQ(Count(sent, "DELETE /v2/objects/"), 1u);
        // The pending operation is dropped as the very last request. Left open, a later attempt
        // could resume it and mix parts of two contents.
        EXPECT_TRUE(sent.back().ends_with("/pending")) << sent.back();
        EXPECT_EQ(Count(sent, "POST /v2/objects/commit"), 0u);
        // The content change is caught at the last part, before it is sent.
        EXPECT_EQ(Count(sent, "PUT "), change == ChangingSource::Change::Content ? 2u : 3u);
    }
    // The fake's own store confirms it: no operation is left in this device's space after either
    // kind of change.
    const nlohmann::json store = Fake().Objects()[device.identity.Space];
    EXPECT_TRUE(store["operations"].empty());

    // The checks of the arguments, before anything is sent.
    Fake().Reset();
    MemoryStream source{RandomBytes(4)};
    const std::ostringstream sink;
    std::ostringstream out;
    OutputStreamAdapter forward(out);
    // A name that stands for a directory is refused as invalid data, unlike the argument errors
    // that follow.
    EXPECT_THROW(device.client.UploadObject("..", source, std::nullopt, 0), InvalidDataException);
    // The source must be readable and seekable, since it is read twice. Without an id the base
    // version must be 0, so -1 and 1 are refused, and an empty id is not accepted in place of
    // none.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { device.client.UploadObject("a", forward, std::nullopt, 0); },
             [&] { device.client.UploadObject("a", source, std::nullopt, -1); },
             [&] { device.client.UploadObject("a", source, std::nullopt, 1); },
             [&] { device.client.UploadObject("a", source, Guid{}, 0); }}) {
        EXPECT_EQ(Thrown<ArgumentException>(call).Message(), "source");
    }
    EXPECT_TRUE(Fake().Requests().empty());
}

TEST(CloudObjectTransfer, DownloadsAreProvedAndResumeFromTheCache) {
    Fake().Reset();
    Device device;
    // Four full parts and one of 100 bytes, so the parts are numbered 0 to 4.
    const Bytes content = RandomBytes(4 * kPart + 100);
    MemoryStream source{Bytes(content)};
    const CloudObject object = device.Current(device.client.UploadObject("disque.img", source, std::nullopt, 0));
    const std::string parts = "GET /v2/objects/" + PathId(object.Operation) + "/";

    MemoryStream cache;
    EXPECT_EQ(Downloaded(device.client, object, &cache), content);
    const Bytes full = cache.Contents();
    // The cache holds sealed parts: four whole slots, then a last one of 100 + 28 = 128 bytes.
    EXPECT_EQ(full.size(), static_cast<std::size_t>(4 * kSlot + 128));

    // All from the cache: no part request.
    Fake().Reset();
    EXPECT_EQ(Downloaded(device.client, object, &cache), content);
    EXPECT_EQ(Count(Lines(), parts), 0u);

    // A damaged slot k cuts the cache there; parts from k on are fetched and written back.
    Bytes damaged = full;
    // Changes a byte inside slot 2, so that part no longer opens under its tag.
    damaged[static_cast<std::size_t>(2 * kSlot + 40)] ^= 0x55;
    MemoryStream broken{damaged};
    Fake().Reset();
    EXPECT_EQ(Downloaded(device.client, object, &broken), content);
    // Parts 3 and 4 were intact but are fetched again, because everything from the first bad slot
    // on is discarded. Parts 0 and 1 still come from the cache.
    EXPECT_EQ(Lines(), (std::vector<std::string>{parts + "2", parts + "3", parts + "4"}));
    EXPECT_EQ(broken.Contents(), full);

    // A failure on part 3 leaves an empty output at 0 and a cache with parts 0 to 2.
    MemoryStream partial, out;
    Fake().Script({{"method", "GET"}, {"path", "/v2/objects/" + PathId(object.Operation) + "/3"}, {"status", 500}});
    EXPECT_EQ(Thrown<CloudHttpException>([&] { device.client.DownloadObject(object, out, &partial); }).StatusCode(), 500);
    // The output is emptied and rewound on failure, so a caller is not left with the beginning of
    // a file that looks complete.
    EXPECT_EQ(out.Length(), 0);
    EXPECT_EQ(out.Position(), 0);
    // The cache keeps what was already proved, parts 0 to 2, so the next attempt can start at part
    // 3.
    EXPECT_EQ(partial.Length(), 3 * kSlot);

    // A part altered by the service, a declared length that is not the part's, or none.
    const std::string first = "/v2/objects/" + PathId(object.Operation) + "/0";
    // This answer has the right length but was not sealed with the object's key, so it fails when
    // opened. One byte less is refused on its length alone, which is why the exception differs.
    Fake().Script({{"method", "GET"}, {"path", first}, {"status", 200}, {"bodySize", kPart + 28}});
    EXPECT_THROW(Downloaded(device.client, object), CryptographicException);
    Fake().Script({{"method", "GET"}, {"path", first}, {"status", 200}, {"bodySize", kPart + 27}});
    EXPECT_THROW(Downloaded(device.client, object), InvalidDataException);
    // A chunked answer declares no length, so there is nothing to hold against the part's size and
    // it is refused.
    Fake().Script({{"method", "GET"}, {"path", first}, {"status", 200}, {"bodySize", 100}, {"chunked", true}});
    EXPECT_THROW(Downloaded(device.client, object), InvalidDataException);

    // A digest that is not the content's (a header in lower case is one) fails at the end, output emptied.
    CloudObject lower = object;
    // The content is unchanged; only the spelling of the digest differs. All parts open from the
    // cache, so the failure comes from the exact comparison at the end.
    for (char& c : lower.Digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    MemoryStream checked;
    EXPECT_THROW(device.client.DownloadObject(lower, checked, &cache), InvalidDataException);
    EXPECT_EQ(checked.Length(), 0);

    // The verified write takes a forward-only output too.
    std::ostringstream archive;
    OutputStreamAdapter entry(archive);
    // This output cannot be rewound or emptied after a failure, which DownloadObject relies on and
    // for which it refuses such a stream.
    device.client.WriteVerifiedObject(object, entry, &cache);
    EXPECT_EQ(archive.str(), std::string(content.begin(), content.end()));
}

TEST(CloudObjectTransfer, AnInterruptedDownloadGoesOnFromItsCacheFile) {
    Fake().Reset();
    Device device;
    const Bytes content = RandomBytes(3 * kPart + 9);
    MemoryStream source{Bytes(content)};
    const CloudObject object = device.Current(device.client.UploadObject("photos.zip", source, std::nullopt, 0));
    TempDirectory dir("Tarnwick-download-");
    {
        FileStream output(dir.path() / "photos.zip", FileStream::Mode::ReadWrite);
        FileStream cache(dir.path() / "photos.cache", FileStream::Mode::ReadWrite);
        std::stop_source stop;
        EXPECT_THROW(device.client.DownloadObject(object, output, &cache,
                                                  [&](std::int64_t done) {
                                                      // The stop comes after parts 0 and 1, which is why
                                                      // two slots are in the cache and parts 2 and 3 are
                                                      // left to fetch.
                                                      if (done == 2 * kPart) stop.request_stop();
                                                  },
                                                  stop.get_token()),
                     OperationCanceledException);
        EXPECT_EQ(output.Length(), 0);
        EXPECT_EQ(cache.Length(), 2 * kSlot);
    }
    Fake().Reset();
    // Opening in this mode keeps what the files hold. If it emptied them, the cached parts would
    // be lost and all four would be requested.
    FileStream output(dir.path() / "photos.zip", FileStream::Mode::ReadWrite);
    FileStream cache(dir.path() / "photos.cache", FileStream::Mode::ReadWrite);
    device.client.DownloadObject(object, output, &cache);
    const std::string parts = "GET /v2/objects/" + PathId(object.Operation) + "/";
    EXPECT_EQ(Lines(), (std::vector<std::string>{parts + "2", parts + "3"}));
    const std::string written = ReadAllText(dir.path() / "photos.zip");
    EXPECT_EQ(written, std::string(content.begin(), content.end()));
}

TEST(CloudObjectTransfer, OverHttpsAsTheHostedKindWithPacedRequests) {
    ProviderHttp::TrustForTests(cloud_test::TestCertificates::Get().Ca());
    {
        // The setting below is declared after the fake and so is undone first; the variable never
        // names a service that is already gone.
        const cloud_test::FakeSyncService hosted(/*tls=*/true);
        const std::string host = hosted.Host();
        cloud_test::ScopedEnv setting("TARNWICK_CLOUD_HOST", host.c_str());
        const DeviceIdentity identity = CloudDevice(CloudServer::Hosted, std::nullopt, 0).Register("Famille", "Mac");
        CloudDevice client(CloudServer::Hosted, identity, 0);
        // One byte over a part gives two parts, so both the upload and the download make several
        // requests over TLS.
        const Bytes content = RandomBytes(kPart + 1);
        MemoryStream source{Bytes(content)};
        const Guid id = client.UploadObject("binaire.bin", source, std::nullopt, 0);
        const std::vector<CloudObject> versions = client.Objects(0, id, false).All();
        ASSERT_EQ(versions.size(), 1u);
        MemoryStream out;
        client.DownloadObject(versions[0], out, nullptr);
        EXPECT_EQ(out.Contents(), content);
    }
    ProviderHttp::TrustForTests({});
}

TEST(CloudObjectTransfer, UnsuitableStreamsAreRefusedBeforeAnyRequest) {
    Fake().Reset();
    Device device;
    // No such object exists at the service. That does not matter, because each call below has to
    // fail before anything is sent.
    const CloudObject object{cloud_test::NewId(), cloud_test::NewId(), 1, 1, 10, "a", std::string(64, 'A'), false};
    Fake().Reset();
    MemoryStream used{Bytes(3)}, moved, cache;
    // This stream is still empty but stands at position 2, so checking the length alone would not
    // catch it.
    moved.Seek(2);
    std::ostringstream sink;
    OutputStreamAdapter forward(sink);
    // The output must be empty, at position 0 and seekable, and the cache must be another stream
    // that is seekable as well. Using one stream for both would mix plain content with sealed
    // parts.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { device.client.DownloadObject(object, used, nullptr); },
             [&] { device.client.DownloadObject(object, moved, nullptr); },
             [&] { device.client.DownloadObject(object, forward, nullptr); },
             [&] { device.client.DownloadObject(object, cache, &cache); },
             [&] { device.client.DownloadObject(object, cache, &forward); },
             [&] {
                 CloudObject deleted = object;
                 deleted.Deleted = true;
                 device.client.DownloadObject(deleted, cache, nullptr);
             },
             [&] {
                 CloudObject huge = object;
                 huge.Length = -1;
                 // A forward-only output is allowed here, so the refusal can only come from the
                 // negative length.
                 device.client.WriteVerifiedObject(huge, forward, nullptr);
             }}) {
        EXPECT_THROW(call(), ArgumentException);
    }
    EXPECT_TRUE(Fake().Requests().empty());

    // An empty object sends no part request and checks the digest of nothing.
    Fake().Reset();
    MemoryStream empty;
    const Guid id = device.client.UploadObject("vide.txt", empty, std::nullopt, 0);
    const CloudObject nothing = device.Current(id);
    EXPECT_EQ(nothing.Digest, HexUpper(Sha256({})));
    Fake().Reset();
    MemoryStream out;
    // With no parts to fetch, the digest of nothing is still compared with the stored one, without
    // any request.
    device.client.DownloadObject(nothing, out, nullptr);
    EXPECT_TRUE(Fake().Requests().empty());
    EXPECT_EQ(out.Length(), 0);
}

}  // namespace
}  // namespace tarnwick
