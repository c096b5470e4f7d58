// File objects: the name rule, the header's own JSON, the derived ids, decoding of listed entries, the
// paged listing, trash and version removal, against the fake sync service (Local kind) and scripted
// listings.
#include <gtest/gtest.h>

#include <limits>

#include "ObjectTestSupport.h"
#include "base/Crypto.h"
#include "base/Errors.h"
#include "cloud/CloudErrors.h"
#include "cloud/VaultJsonReader.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

using cloud_test::Entry;
using cloud_test::Header;
using cloud_test::Lines;
using cloud_test::NewId;
using cloud_test::PathId;
using cloud_test::Thrown;

const cloud_test::FakeSyncService& Fake() { return cloud_test::ObjectFake(); }

// Queues one 200 answer for a GET of exactly this path, query string included, so a listing that
// asks with another cursor does not get it. A null passed as entries goes out as the body text
// null.
void ScriptListing(const std::string& path, const nlohmann::json& entries) {
    Fake().Script({{"method", "GET"}, {"path", path}, {"status", 200}, {"body", entries.dump()}});
}

TEST(CloudObjects, NamesThatAFileSystemOrTheListCannotShowAreRefused) {
    // The limit counts UTF-16 units, not bytes or characters. This name is 256 bytes long but has
    // 255 units. The next one has 255 characters, but its emoji needs two units: 254 + 2 = 256.
    const std::string units255 = std::string(254, 'a') + "\xC3\xA9";          // 255 UTF-16 units
    const std::string units256 = std::string(254, 'a') + "\xF0\x9F\x98\x80";  // a pair: 256 units
    // The refused names cover white space alone (the three-byte one is an em space, so the check
    // goes beyond ASCII), the two directory names, both separators, control characters up to
    // U+0085, a NUL, a name one unit too long and a byte that is not valid UTF-8.
    for (const std::string& bad : {std::string(), std::string("   "), std::string("\t"), std::string("\xE2\x80\x83"),
                                   std::string("."), std::string(".."), std::string("a/b"), std::string("a\\b"),
                                   std::string("a\nb"), std::string("a\x7F"), std::string("a\xC2\x85"),
                                   std::string(1, '\0'), std::string(256, 'x'), units256, std::string("\xFF")}) {
        EXPECT_THROW(CloudDevice::ValidateName(bad), InvalidDataException) << bad;
    }
    for (const std::string& good : {std::string(255, 'x'), units255, std::string(" rapport.pdf "),
                                    std::string("..."), std::string(".profile"), std::string("Été 😀 <&>.txt")}) {
        EXPECT_NO_THROW(CloudDevice::ValidateName(good)) << good;
    }
    EXPECT_EQ(Utf16Length(units255), 255u);
}

TEST(CloudObjects, TheHeaderIsWrittenAlikeOnEveryDevice) {
    // Every unit outside ASCII (a surrogate pair gives two) and " & ' + < > ` as upper-case escapes.
    EXPECT_EQ(CloudDevice::ObjectHeaderJson::Write({"Été \"a\"&'b'+<c>`d`😀.txt", "0A"}),
              R"({"Name":"\u00C9t\u00E9 \u0022a\u0022\u0026\u0027b\u0027\u002B\u003Cc\u003E\u0060d\u0060\uD83D\uDE00.txt","Digest":"0A"})");
    EXPECT_EQ(CloudDevice::ObjectHeaderJson::Write({"plain name (1).txt", ""}),
              R"({"Name":"plain name (1).txt","Digest":""})");

    // Read back, the escapes decoded; names matched exactly; a missing member reads as empty.
    const FileInfoHeader header{"Été \"a\" 😀", std::string(64, 'f')};
    EXPECT_EQ(CloudDevice::ObjectHeaderJson::Read(CloudDevice::ObjectHeaderJson::Write(header)), header);
    // A JSON null is a valid document without a header and gives nullopt, while text that is no
    // JSON, an array, a string or a member of the wrong type throws. A caller has to handle both
    // outcomes.
    EXPECT_EQ(CloudDevice::ObjectHeaderJson::Read("null"), std::nullopt);
    EXPECT_EQ(CloudDevice::ObjectHeaderJson::Read(R"({"name":"a","Digest":"b"})"), (FileInfoHeader{"", "b"}));
    for (const char* bad : {"", "{", "[]", R"({"Name":1})", "\"x\""})
        EXPECT_THROW(CloudDevice::ObjectHeaderJson::Read(bad), JsonException) << bad;
}

TEST(CloudObjects, AnIdFromKeyBytesTakesItsFirstThreeFieldsLittleEndian) {
    // Bytes 0 to 31 show where each byte lands. Bytes 00 01 02 03 come out reversed as 03020100,
    // the next two pairs as 0504 and 0706, and bytes 08 to 0f keep their order. The last 16 key
    // bytes do not appear in the id.
    Bytes key(32);
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(CloudDevice::IdFromKey(key).ToString(), "03020100-0504-0706-0809-0a0b0c0d0e0f");

    // Import ids depend on the vault (key and space) only, not on the device.
    const DeviceIdentity a{"space-1", "device-a", "", SecretBytes(Bytes(32, 1)), SecretBytes(Bytes(32, 2)), CloudServer::Local};
    // Shares the space and the second secret with a; device name and first secret differ. The next
    // identity repeats a in everything but the space, so a changed import id there can only come
    // from the space.
    const DeviceIdentity b{"space-1", "device-b", "", SecretBytes(Bytes(32, 3)), SecretBytes(Bytes(32, 2)), CloudServer::Local};
    const DeviceIdentity c{"space-2", "device-a", "", SecretBytes(Bytes(32, 1)), SecretBytes(Bytes(32, 2)), CloudServer::Local};
    const CloudDevice da(CloudServer::Local, a, 1), db(CloudServer::Local, b, 1), dc(CloudServer::Local, c, 1);
    const std::string h(64, 'C');
    EXPECT_EQ(da.ImportId(h), db.ImportId(h));
    EXPECT_NE(da.ImportId(h), dc.ImportId(h));
    const Guid object = da.ImportId(h);
    EXPECT_NE(da.WriteId(object, 0, 10, h), db.WriteId(object, 0, 10, h));
    EXPECT_NE(da.WriteId(object, 0, 10, h), da.WriteId(object, 1, 10, h));
}

TEST(CloudObjects, MalformedEntriesStopTheListing) {
    Fake().Reset();
    const DeviceIdentity identity = cloud_test::RegisteredDevice();
    CloudDevice client(CloudServer::Local, identity, Fake().Port());
    const Guid id = NewId();
    const std::string good = Header("a.txt");
    const auto entryWith = [&](const std::function<void(nlohmann::json&)>& change) {
        nlohmann::json entry = Entry(client, id, 1, 5, 3, good);
        change(entry);
        return entry;
    };
    // In Entry the numbers are version, sequence and length; the baseline 1, 5, 3 is valid.
    // Sealing adds 28 bytes, so a deletion's empty header takes 28 and a one-character header 29.
    // The oversized header has 255 + 1,800 = 2,055 characters of name and digest before JSON and
    // sealing add theirs.
    const struct {
        const char* what;
        nlohmann::json entry;
    } cases[] = {
        {"sequence equal to the cursor", Entry(client, id, 1, 0, 3, good)},
        {"version 0", Entry(client, id, 0, 5, 3, good)},
        {"zero operation", Entry(client, id, 1, 5, 3, good, false, Guid{})},
        {"zero id", Entry(client, Guid{}, 1, 5, 3, good)},
        {"deleted with length 1", Entry(client, id, 1, 5, 1, "", true)},
        {"deleted with a 29-byte header", Entry(client, id, 1, 5, 0, "x", true)},
        {"negative length", Entry(client, id, 1, 5, -1, good)},
        {"length over the largest object", Entry(client, id, 1, 5, 25'000'000'001, good)},
        {"no header", entryWith([](nlohmann::json& e) { e["header"] = nullptr; })},
        {"header under 28 bytes", entryWith([](nlohmann::json& e) { e["header"] = Base64Encode(Bytes(27)); })},
        {"header over 2,048 bytes", Entry(client, id, 1, 5, 3, Header(std::string(255, 'a'), std::string(1800, 'A')))},
        {"JSON null header", Entry(client, id, 1, 5, 3, "null")},
        {"name refused", Entry(client, id, 1, 5, 3, Header("a/b"))},
        {"digest of 63 digits", Entry(client, id, 1, 5, 3, Header("a", std::string(63, 'A')))},
        {"digest not hex", Entry(client, id, 1, 5, 3, Header("a", std::string(64, 'G')))},
    };
    for (const auto& c : cases) {
        ScriptListing("/v2/objects?after=0", nlohmann::json::array({c.entry}));
        // Creating the listing raises nothing, even with a bad page waiting. The page is read and
        // checked in Next, which is where the error surfaces.
        auto listing = client.Objects(0, std::nullopt, false);
        EXPECT_THROW(listing.Next(), InvalidDataException) << c.what;
        EXPECT_EQ(listing.Next(), std::nullopt) << c.what;  // stopped for good
    }

    // A header sealed for another version, or another deletion state, does not authenticate.
    nlohmann::json moved = Entry(client, id, 1, 5, 3, good);
    // The header was sealed for version 1. The version goes into the file cipher, so an entry
    // claiming version 2 passes the field checks but its header fails to authenticate, which gives
    // a CryptographicException and not an InvalidDataException.
    moved["version"] = 2;
    ScriptListing("/v2/objects?after=0", nlohmann::json::array({moved}));
    EXPECT_THROW(client.Objects(0, std::nullopt, false).Next(), CryptographicException);
    ScriptListing("/v2/objects?after=0", nlohmann::json::array({Entry(client, id, 1, 5, 0, "", false)}));
    EXPECT_THROW(client.Objects(0, std::nullopt, false).Next(), JsonException);  // empty plaintext is no JSON
    ScriptListing("/v2/objects?after=0", nlohmann::json::array({Entry(client, id, 1, 5, 3, "{\"Name\":")}));
    EXPECT_THROW(client.Objects(0, std::nullopt, false).Next(), JsonException);
    ScriptListing("/v2/objects?after=0", nlohmann::json::object());
    EXPECT_THROW(client.Objects(0, std::nullopt, false).Next(), JsonException);
    ScriptListing("/v2/objects?after=0", nullptr);
    EXPECT_THROW(client.Objects(0, std::nullopt, false).Next(), InvalidDataException);

    // One object's history holds only that object.
    ScriptListing("/v2/objects/" + PathId(id) + "/history?after=0",
                  nlohmann::json::array({Entry(client, id, 1, 1, 3, good), Entry(client, NewId(), 1, 2, 3, good)}));
    // The first entry is handed out before the second is refused, so a caller may already hold
    // valid elements when a later one of the same page throws. Sequences 1 and 2 are in order,
    // which leaves the foreign id as the cause.
    auto history = client.Objects(0, id, false);
    EXPECT_EQ(history.Next()->Id, id);
    EXPECT_THROW(history.Next(), InvalidDataException);
}

TEST(CloudObjects, ListingsArePagedByTheirCursor) {
    Fake().Reset();
    const DeviceIdentity identity = cloud_test::RegisteredDevice();
    CloudDevice client(CloudServer::Local, identity, Fake().Port());
    const Guid id = NewId();
    // Clears the log again, because Lines below must hold the two listing requests and nothing
    // left from setting up the device.
    Fake().Reset();
    nlohmann::json page = nlohmann::json::array();
    // Sequences run from 11 to 110, above the starting cursor 7. The next page is therefore asked
    // from 110, the last sequence, not from 100, the number of entries.
    for (int i = 1; i <= 100; ++i) page.push_back(Entry(client, NewId(), 1, 10 + i, i, Header("f" + std::to_string(i))));

    // Nothing is asked before the first element; a full page asks for the next from its last sequence,
    // even when that one is empty.
    ScriptListing("/v2/objects/history?after=7", page);
    // The last argument picks the path: true asks /v2/objects/history, false /v2/objects. With an
    // object id the path is that object's own history.
    auto listing = client.Objects(7, std::nullopt, true);
    EXPECT_TRUE(Fake().Requests().empty());
    const std::vector<CloudObject> all = listing.All();
    ASSERT_EQ(all.size(), 100u);
    EXPECT_EQ(all.back().Name, "f100");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"GET /v2/objects/history?after=7", "GET /v2/objects/history?after=110"}));

    // 101 entries are an error.
    page.push_back(Entry(client, NewId(), 1, 500, 1, Header("extra")));
    ScriptListing("/v2/objects?after=0", page);
    EXPECT_THROW(client.Objects(0, std::nullopt, false).Next(), InvalidDataException);

    // A deleted entry opens under the deletion's key and lists with empty name and digest; a digest in
    // lower case lists as it is; the fields come from the entry.
    const Guid operation = NewId();
    const std::string lower(64, 'a');
    ScriptListing("/v2/objects/" + PathId(id) + "/history?after=0",
                  nlohmann::json::array({Entry(client, id, 1, 3, 5, Header(" é ", lower), false, operation),
                                         Entry(client, id, 2, 9, 0, "", true)}));
    const std::vector<CloudObject> versions = client.Objects(0, id, false).All();
    ASSERT_EQ(versions.size(), 2u);
    // The fields run id, operation, version, sequence, length, name, digest, deleted. The name
    // keeps its outer spaces; the listing does not trim it.
    EXPECT_EQ(versions[0], (CloudObject{id, operation, 1, 3, 5, " é ", lower, false}));
    EXPECT_TRUE(versions[1].Deleted);
    EXPECT_EQ(versions[1].Name, "");
    EXPECT_EQ(versions[1].Digest, "");
    EXPECT_EQ(versions[1].Version, 2);

    // Statuses of the service.
    Fake().Script({{"method", "GET"}, {"path", "/v2/objects?after=0"}, {"status", 503}});
    EXPECT_EQ(Thrown<CloudHttpException>([&] { client.Objects(0, std::nullopt, false).Next(); }).StatusCode(), 503);
    Fake().Script({{"method", "GET"}, {"path", "/v2/objects?after=0"}, {"status", 429}, {"headers", {{"Retry-After", "4"}}}});
    EXPECT_EQ(Thrown<CloudThrottleException>([&] { client.Objects(0, std::nullopt, false).Next(); }).RetryAfterSeconds(), 4);
}

TEST(CloudObjects, TrashCommitsADeletionOnTopOfTheTrashedVersion) {
    Fake().Reset();
    const DeviceIdentity identity = cloud_test::RegisteredDevice();
    CloudDevice client(CloudServer::Local, identity, Fake().Port());
    const Guid id = NewId();
    const CloudObject five{id, NewId(), 5, 40, 12, "a.txt", std::string(64, 'A'), false};
    Fake().Script({{"method", "POST"}, {"path", "/v2/objects/trash"}, {"status", 204}});
    client.TrashObject(five);
    const auto request = CloudDevice::TrashObjectRequest::FromJson(
        nlohmann::json::parse(Fake().Requests().back()["body"].get<std::string>()));
    EXPECT_EQ(request.ObjectId, id);
    // Expected carries the version being trashed, and the header is sealed for the one after it: 5
    // is expected, 6 is created.
    EXPECT_EQ(request.Expected, 5);
    ASSERT_EQ(request.Header.size(), 28u);
    // TransformPart takes the sealed bytes as its fourth argument whether it seals or opens; false
    // as the last argument means open. The header uses part number -1.
    Bytes sealed = request.Header;
    // The 28 bytes open as the empty header of version 6, length 0, deleted, and under nothing else.
    EXPECT_NO_THROW(CloudDevice::TransformPart(client.FileCipher(id, request.Operation, 6, 0, true), -1, {}, sealed, false));
    EXPECT_THROW(CloudDevice::TransformPart(client.FileCipher(id, request.Operation, 6, 0, false), -1, {}, sealed, false),
                 CryptographicException);

    // The deletion needs version + 1, which does not exist after the largest 64-bit value. The
    // overflow must be noticed before anything is sent, hence the empty log.
    CloudObject last = five;
    last.Version = std::numeric_limits<std::int64_t>::max();
    Fake().Reset();
    EXPECT_THROW(client.TrashObject(last), OverflowException);
    EXPECT_TRUE(Fake().Requests().empty());

    // Trashing reports a 412 as an exception with its status, so the caller learns that the
    // deletion was not committed.
    Fake().Script({{"method", "POST"}, {"path", "/v2/objects/trash"}, {"status", 412}});
    EXPECT_EQ(Thrown<CloudHttpException>([&] { client.TrashObject(five); }).StatusCode(), 412);
}

TEST(CloudObjects, VersionsAreRemovedByTheirOperation) {
    Fake().Reset();
    const DeviceIdentity identity = cloud_test::RegisteredDevice();
    CloudDevice client(CloudServer::Local, identity, Fake().Port());
    Fake().Reset();
    const Guid operation = NewId();
    // One answer is queued for each path. True removes through the pending path and false through
    // the history path; the third removal finds its answer used up and gets the fake's own 404.
    for (const char* kind : {"pending", "history"})
        Fake().Script({{"method", "DELETE"}, {"path", "/v2/objects/" + PathId(operation) + "/" + kind}, {"status", 204}});
    client.RemoveObjectVersion(operation, true);
    client.RemoveObjectVersion(operation, false);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"DELETE /v2/objects/" + PathId(operation) + "/pending",
                                                 "DELETE /v2/objects/" + PathId(operation) + "/history"}));
    // The fake holds no such operation.
    EXPECT_EQ(Thrown<CloudHttpException>([&] { client.RemoveObjectVersion(operation, false); }).StatusCode(), 404);
}

}  // namespace
}  // namespace tarnwick
