// Calendar and contact records kept one by one: predicates, keyed ids and tags, the record plaintext,
// the lazily sealed changes, staging in batches and the verified paged fetch, against the fake sync
// service (Local kind) and against scripted pages.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "FakeSyncService.h"
#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Guid.h"
#include "base/Random.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudErrors.h"
#include "cloud/VaultJsonReader.h"

namespace tarnwick {
namespace {

using cloud_test::Thrown;
using Entry = CloudDevice::Entry;
using Index = CloudDevice::OrganizerIndex;
using Part = CloudDevice::RecordPart;

const cloud_test::FakeSyncService& Fake() { return cloud_test::SharedFake(); }

// A constant identity, so record ids, tags and the order of parts are the same in each run. Its
// second secret is the bytes 0 to 31. No test registers this device with the fake, so it serves
// tests whose answers are scripted or that send nothing.
DeviceIdentity FixedIdentity() {
    Bytes key(32);
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
    return {"space-1", "device-1", "", SecretBytes(Bytes(32, 7)), SecretBytes(key), CloudServer::Local};
}

std::string EventKey(int i) { return R"(["event","agenda",")" + std::to_string(i) + R"("])"; }

// Bytes of every value from 1 to 255, which Brotli cannot shrink.
std::string Incompressible(std::size_t size) {
    const Bytes random = RandomBytes(size);
    // Such strings are hardly ever valid UTF-8. They may go into record values, which are handled
    // as bytes, but nlohmann's dump would throw on them, so keep them out of JSON bodies.
    std::string text(random.begin(), random.end());
    for (char& c : text)
        if (c == '\0') c = 'x';
    return text;
}

// A record whose record plaintext is exactly `size` bytes.
Entry Sized(const CloudDevice& client, const std::string& key, std::size_t size) {
    const std::string pool = Incompressible(size + 4096);
    // The first guess sets aside the key, a one-byte separator and 64 bytes for the rest. The
    // arithmetic is unsigned, so size has to be larger than the key length plus 65.
    std::size_t length = size - key.size() - 1 - 64;
    for (int round = 0; round < 64; ++round) {
        const std::string value = pool.substr(0, length);
        const std::size_t got = client.Compress({key, value, ""}).size();
        if (got == size) return {key, value, client.RecordTag(client.RecordId(key), value)};
        // Moves by half the miss but at least one byte, so it closes in without jumping back and
        // forth. A plaintext 40 bytes short makes the value 20 bytes longer; one byte too many
        // makes it one byte shorter. After 64 rounds the helper gives up and throws.
        length = got < size ? length + std::max<std::size_t>(1, (size - got) / 2) : length - std::max<std::size_t>(1, (got - size) / 2);
    }
    throw std::runtime_error("no value of that plaintext size");
}

std::vector<Part> AllParts(const CloudDevice& client, const Index& old, const Index& current) {
    std::vector<Part> parts;
    auto changes = client.ChangesBetween(old, current);
    while (auto part = changes.Next()) parts.push_back(std::move(*part));
    return parts;
}

TextMap SmallRecords(int count) {
    // Adds one record that is not an organizer record, so the map has count + 1 entries but only
    // count of them are indexed, staged and fetched. Tests that compare with a fetched index leave
    // it out.
    TextMap records{{R"(["pausedAccounts","1"])", R"({"Active":true})"}};
    for (int i = 0; i < count; ++i) records[EventKey(i)] = R"({"SUMMARY":"Réunion )" + std::to_string(i) + R"("})";
    return records;
}

TEST(CloudOrganizer, PredicatesAndTheEmptyRoot) {
    // The match is on the text up to and including the comma after the kind. A cut-off key
    // therefore passes, while a missing comma, a space after the bracket or a capital letter
    // fails. A contact link counts as an organizer key as well.
    const struct {
        std::string_view key;
        bool organizer, contactLink;
    } cases[] = {
        {R"(["event",)", true, false},
        {R"(["event")", false, false},
        {R"(["contact","a"])", true, false},
        {R"(["contactLink","a","b"])", true, true},
        {R"(["contactLink",)", true, true},
        {R"(["favorite","x"])", true, false},
        {R"(["trash","x"])", true, false},
        {R"(["calendar","x"])", true, false},
        {R"(["pausedAccounts","1"])", false, false},
        {R"([ "event","x"])", false, false},
        {R"(["Event","x"])", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CloudDevice::OrganizerKey(c.key), c.organizer) << c.key;
        EXPECT_EQ(CloudDevice::IsContactLink(c.key), c.contactLink) << c.key;
    }

    const CloudDevice client(CloudServer::Local, FixedIdentity(), 1);
    const std::string empty = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
    EXPECT_EQ(CloudDevice::Root(client.IndexOrganizer(nullptr)), empty);
    const TextMap none;
    EXPECT_EQ(CloudDevice::Root(client.IndexOrganizer(&none)), empty);

    CloudSettings settings;
    EXPECT_FALSE(CloudDevice::HasOrganizer(nullptr));
    EXPECT_FALSE(CloudDevice::HasOrganizer(&settings));
    settings.Records = TextMap{{R"(["pausedAccounts","1"])", "{}"}};
    EXPECT_FALSE(CloudDevice::HasOrganizer(&settings));
    (*settings.Records)[EventKey(1)] = "{}";
    EXPECT_TRUE(CloudDevice::HasOrganizer(&settings));
    EXPECT_EQ(CloudDevice::OtherRecords(*settings.Records), (TextMap{{R"(["pausedAccounts","1"])", "{}"}}));

    const Index index = client.IndexOrganizer(&*settings.Records);
    ASSERT_EQ(index.size(), 1u);
    const auto& [id, entry] = *index.begin();
    EXPECT_EQ(id, client.RecordId(EventKey(1)));
    EXPECT_EQ(entry, (Entry{EventKey(1), "{}", client.RecordTag(id, "{}")}));
    // The tag is taken over the exact bytes of the value. Two JSON texts with the same meaning but
    // different spacing get different tags and count as a change.
    EXPECT_NE(client.RecordTag(id, "{}"), client.RecordTag(id, "{ }"));
    EXPECT_NE(client.RecordId(EventKey(1)), client.RecordId(EventKey(2)));
    // With one record the root is the SHA-256, in upper-case hex, of its id followed by its tag. A
    // changed value changes the tag and with it the root, which is what FetchOrganizer compares
    // its result with.
    EXPECT_EQ(CloudDevice::Root(index), HexUpper(Sha256(ToBytes(id + entry.Tag))));
}

TEST(CloudOrganizer, RecordPlaintextComesBackAndRefusesWhatItDoesNotDeclare) {
    const CloudDevice client(CloudServer::Local, FixedIdentity(), 1);
    for (const std::string value : {std::string("a\0b\0\0c", 6), std::string(), std::string("Été 😀")}) {
        const std::string id = client.RecordId(EventKey(7));
        const Entry entry{EventKey(7), value, client.RecordTag(id, value)};
        const Bytes plain = client.Compress(entry);
        // The plaintext starts with the expanded length, low byte first: 22 characters of key, one
        // separator and the value. For the six-byte value that is 22 + 1 + 6 = 29, so the first
        // byte is 29 and the second 0.
        EXPECT_EQ(plain[0] | plain[1] << 8, static_cast<int>(EventKey(7).size() + 1 + value.size()));
        EXPECT_EQ(client.Expand(id, entry.Tag, plain), entry);
    }

    const std::string id = client.RecordId(EventKey(7));
    const std::string tag = client.RecordTag(id, "v");
    const Bytes good = client.Compress({EventKey(7), "v", tag});
    Bytes longer = good;
    longer.push_back(0);
    Bytes shorter = good;
    // Despite the name there are as many bytes as before; the length they declare drops from 24 to
    // 23. declaredMore raises it to 25, so a wrong declaration is tested on both sides of the real
    // size.
    shorter[0] = static_cast<std::uint8_t>(shorter[0] - 1);
    Bytes declaredMore = good;
    declaredMore[0] = static_cast<std::uint8_t>(declaredMore[0] + 1);
    Bytes zero = good;
    zero[0] = zero[1] = 0;
    const Bytes noKey = client.Compress({"", "v", ""});
    const Bytes other = client.Compress({R"(["pausedAccounts","1"])", "v", ""});
    for (const Bytes& bad : {Bytes{1, 0, 0}, zero, longer, shorter, declaredMore, noKey, other})
        EXPECT_THROW(client.Expand(id, tag, bad), InvalidDataException);
    // The plaintext is intact in both cases. Expand holds the key inside it against the id and the
    // value against the tag, and refuses when either differs from what the caller names.
    EXPECT_THROW(client.Expand(client.RecordId(EventKey(8)), tag, good), InvalidDataException);
    EXPECT_THROW(client.Expand(id, client.RecordTag(id, "w"), good), InvalidDataException);
    // A run of one letter would compress to very little, so the limit applies to the size before
    // compression: the value alone equals it and the key comes on top.
    EXPECT_THROW(client.Compress({EventKey(1), std::string(CloudDevice::kLargestOrganizer, 'a'), ""}),
                 InvalidDataException);
}

TEST(CloudOrganizer, ChangesAreSealedInChunksOfHalfAMebibyte) {
    const CloudDevice client(CloudServer::Local, FixedIdentity(), 1);
    const Entry exact = Sized(client, EventKey(1), CloudDevice::kRecordChunk);
    const Entry over = Sized(client, EventKey(2), CloudDevice::kRecordChunk + 1);
    const Index current{{client.RecordId(exact.Key), exact}, {client.RecordId(over.Key), over}};
    std::vector<Part> parts = AllParts(client, {}, current);
    std::map<std::string, std::vector<std::size_t>> sizes;
    for (const Part& part : parts) {
        EXPECT_EQ(part.Index, static_cast<int>(sizes[part.Id].size()));
        EXPECT_EQ(part.Count, part.Id == client.RecordId(exact.Key) ? 1 : 2);
        sizes[part.Id].push_back(part.Data->size());
    }
    // 524,288 bytes of chunk plus 28 of sealing make 524,316. The second record's last part is 1 +
    // 28 = 29 bytes.
    EXPECT_EQ(sizes[client.RecordId(exact.Key)], (std::vector<std::size_t>{524'316}));
    EXPECT_EQ(sizes[client.RecordId(over.Key)], (std::vector<std::size_t>{524'316, 29}));

    // Unchanged records are not sent again; changed ones are, and removals come last.
    const TextMap before = SmallRecords(3);
    TextMap after = before;
    after[EventKey(1)] = "changed";
    after.erase(EventKey(2));
    after[EventKey(9)] = "new";
    parts = AllParts(client, client.IndexOrganizer(&before), client.IndexOrganizer(&after));
    ASSERT_EQ(parts.size(), 3u);
    // A removal has an empty tag, index 0, count 1 and data that is present but empty. The fetch
    // refuses removals of another form, so both sides must agree on it.
    EXPECT_EQ(parts.back(), (Part{client.RecordId(EventKey(2)), "", 0, 1, Bytes()}));
    std::set<std::string> sent{parts[0].Id, parts[1].Id};
    EXPECT_EQ(sent, (std::set<std::string>{client.RecordId(EventKey(1)), client.RecordId(EventKey(9))}));
    // Changed and new records are mixed in the order of their keyed ids, not of their keys, so the
    // check above does not assume which of the two comes first.
    EXPECT_LT(parts[0].Id, parts[1].Id);
}

// ---- Against the fake service

struct Vault {
    // Members are initialised in the order they are declared. A client without an identity
    // registers the device first, and the identity it returns is needed to build the real client;
    // swapping the two members would use identity before it is set.
    DeviceIdentity identity = CloudDevice(CloudServer::Local, std::nullopt, Fake().Port()).Register("Famille", "Mac");
    CloudDevice client{CloudServer::Local, identity, Fake().Port()};
    std::int64_t revision = 0;

    // Stages the records as the write of the next revision and commits it.
    void Write(const TextMap& records, const VaultState& vault) {
        // The operation id ties the staged parts to the commit below: both carry it, and the root
        // in the commit is that of the same index. The revision sent is the one being built on;
        // the commit raises it by one.
        const CloudWrite write{NewGuid(), revision, {}};
        const Index index = client.IndexOrganizer(&records);
        ASSERT_TRUE(client.StageOrganizer(write, vault, index));
        const nlohmann::json body{{"revision", revision}, {"operation", write.Operation}, {"data", ""},
                                  {"accounts", 0}, {"root", CloudDevice::Root(index)}};
        ASSERT_TRUE(client.Send("PUT", "settings", body.dump(), CloudDevice::kJsonType).Success());
        ++revision;
    }
};

// Returns copies of the requests logged since the last Reset, so they stay usable after the next
// one. The prefix match also takes in longer paths and query strings.
std::vector<nlohmann::json> Seen(const std::string& method, const std::string& prefix) {
    std::vector<nlohmann::json> seen;
    for (const auto& request : Fake().Requests())
        if (request["method"] == method && request["path"].get<std::string>().starts_with(prefix)) seen.push_back(request);
    return seen;
}

TextMap Records(const Index& index) {
    TextMap records;
    for (const auto& [id, entry] : index) records[entry.Key] = entry.Value;
    return records;
}

TEST(CloudOrganizer, StagedRecordsCommitAndComeBackPageByPage) {
    Fake().Reset();
    Vault vault;
    const TextMap records = SmallRecords(300);
    // The first detach stages everything and reads the staged state back under the operation.
    vault.Write(records, VaultState{});
    const auto posts = Seen("POST", "/v2/organizer");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(posts[0]["body"].get<std::string>())["parts"].size(), 256u);
    EXPECT_EQ(nlohmann::json::parse(posts[1]["body"].get<std::string>())["parts"].size(), 44u);
    const auto readBack = Seen("GET", "/v2/organizer");
    ASSERT_EQ(readBack.size(), 2u);
    // The read-back asks for revision 0, as nothing is committed yet, and names the operation in
    // pending so that the staged parts are included. The JSON body has the id as GUID text; the
    // query has its 16 bytes as lower-case hex.
    EXPECT_EQ(readBack[0]["path"], "/v2/organizer?revision=0&since=0&part=-1&pending=" +
                                       HexLower(Guid::Parse(nlohmann::json::parse(posts[0]["body"].get<std::string>())["operation"]
                                                                .get<std::string>())->Bytes));

    // An independent reader opens the staged parts from their byte layout.
    nlohmann::json bodies = nlohmann::json::array();
    for (const auto& post : posts) bodies.push_back(nlohmann::json::parse(post["body"].get<std::string>()));
    const TempDirectory dir("Tarnwick-organizer-");
    WriteAllText(dir.path() / "bodies.json", bodies.dump());
    int rc = 0;
    // The script gets the key, the space and the posted bodies, and nothing computed by the C++
    // client beyond those. A change of key derivation, sealing or byte layout made on one side
    // alone therefore fails here.
    const std::string opened = cloud_test::RunPython(
        "open_records.py", {HexLower(vault.identity.Key.span()), vault.identity.Space, (dir.path() / "bodies.json").string()}, &rc);
    ASSERT_EQ(rc, 0) << opened;
    TextMap organizer = records;
    organizer.erase(R"(["pausedAccounts","1"])");
    EXPECT_EQ(nlohmann::json::parse(opened).get<TextMap>(), organizer);

    // Reset forgets the requests but keeps the registered vault and its stored records, which the
    // fetch below reads.
    Fake().Reset();
    Fake().PageSize(7);
    const Index fetched =
        vault.client.FetchOrganizer(1, 0, CloudDevice::Root(vault.client.IndexOrganizer(&records)), nullptr, std::nullopt);
    EXPECT_EQ(Records(fetched), organizer);
    // Pages of 7 parts need 300 / 7 rounded up, worked out in integers as 306 / 7 = 43 requests.
    EXPECT_EQ(Seen("GET", "/v2/organizer").size(), (300u + 6) / 7);

    // A later write against the detached vault sends only what changed; the fetch from the known state
    // applies it.
    TextMap next = records;
    next[EventKey(5)] = "changed";
    next.erase(EventKey(6));
    Fake().Reset();
    // States what the service already holds: revision 1 with these records. StageOrganizer
    // compares the new index with it, so records left out or out of date here would change what is
    // sent.
    VaultState detached{1, CloudSettings{}, 0, false, 0, false, true};
    detached.Settings->Records = records;
    vault.Write(next, detached);
    const auto changed = Seen("POST", "/v2/organizer");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(changed[0]["body"].get<std::string>())["parts"].size(), 2u);
    EXPECT_TRUE(Seen("GET", "/v2/organizer").empty());
    const Index updated =
        vault.client.FetchOrganizer(2, 1, CloudDevice::Root(vault.client.IndexOrganizer(&next)), &records, std::nullopt);
    next.erase(R"(["pausedAccounts","1"])");
    EXPECT_EQ(Records(updated), next);
}

TEST(CloudOrganizer, BatchesAreBoundedByBytesAndRefusalsAnswerFalse) {
    Fake().Reset();
    Vault vault;
    VaultState detached{0, CloudSettings{}, 0, false, 0, false, true};
    detached.Settings->Records = TextMap{{EventKey(900), "old"}};
    const Entry two = Sized(vault.client, EventKey(1), 2 * CloudDevice::kRecordChunk);
    const TextMap records{{two.Key, two.Value}};
    const CloudWrite write{NewGuid(), 0, {}};
    ASSERT_TRUE(vault.client.StageOrganizer(write, detached, vault.client.IndexOrganizer(&records)));
    const auto posts = Seen("POST", "/v2/organizer");
    // Two parts of 524,316 bytes do not share a batch although they are far from the 256-part
    // count, so bytes end a batch too. The removal carries no data and fits beside the second
    // part.
    ASSERT_EQ(posts.size(), 2u);
    const auto first = nlohmann::json::parse(posts[0]["body"].get<std::string>())["parts"];
    const auto second = nlohmann::json::parse(posts[1]["body"].get<std::string>())["parts"];
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(Base64Decode(first[0]["data"].get<std::string>()).size(), 524'316u);
    EXPECT_EQ(Base64Decode(second[0]["data"].get<std::string>()).size(), 524'316u);
    EXPECT_EQ(second[1], (Part{vault.client.RecordId(EventKey(900)), "", 0, 1, Bytes()}.ToJson()));

    // The second batch refused: false, and nothing further is sent.
    Fake().Reset();
    Fake().Script({{"method", "POST"}, {"path", "/v2/organizer"}, {"status", 204}});
    Fake().Script({{"method", "POST"}, {"path", "/v2/organizer"}, {"status", 412}});
    // 600 records need three batches, 256 + 256 + 88. The 412 on the second has to stop both the
    // third batch and the read-back that otherwise follows a first detach.
    const TextMap many = SmallRecords(600);
    EXPECT_FALSE(vault.client.StageOrganizer({NewGuid(), 0, {}}, VaultState{}, vault.client.IndexOrganizer(&many)));
    EXPECT_EQ(Seen("POST", "/v2/organizer").size(), 2u);
    EXPECT_TRUE(Seen("GET", "/v2/organizer").empty());

    Fake().Reset();
    Fake().Script({{"method", "POST"}, {"path", "/v2/organizer"}, {"status", 500}});
    const TextMap one = SmallRecords(1);
    EXPECT_EQ(Thrown<CloudHttpException>([&] {
                  vault.client.StageOrganizer({NewGuid(), 0, {}}, VaultState{}, vault.client.IndexOrganizer(&one));
              }).StatusCode(),
              500);
}

TEST(CloudOrganizer, AVaultPastSixtyFourMebibytesIsNotStaged) {
    Fake().Reset();
    CloudDevice client(CloudServer::Local, FixedIdentity(), Fake().Port());
    // Each record alone is fine; together they exceed what any device accepts on reading.
    const std::string half(CloudDevice::kLargestOrganizer / 2, 'a');
    // The two values alone add up to the limit, and their keys put the sum over it. The refusal
    // has to come before the first batch, or a part of the vault would already be staged.
    const Index index{{"A", {EventKey(1), half, "T"}}, {"B", {EventKey(2), half, "T"}}};
    const auto e = Thrown<InvalidDataException>([&] { client.StageOrganizer({NewGuid(), 0, {}}, VaultState{}, index); });
    EXPECT_STREQ(e.what(), "Coffre trop volumineux.");
    EXPECT_TRUE(Fake().Requests().empty());
}

TEST(CloudOrganizer, AFetchContinuesInsideARecordAcrossPages) {
    Fake().Reset();
    Vault vault;
    const Entry large{EventKey(1), Incompressible(9 * CloudDevice::kRecordChunk + 1000), ""};
    const TextMap records{{large.Key, large.Value}, {EventKey(2), "small"}};
    vault.Write(records, VaultState{0, CloudSettings{}, 0, false, 0, false, true});
    Fake().Reset();
    const Index index = vault.client.FetchOrganizer(1, 0, CloudDevice::Root(vault.client.IndexOrganizer(&records)),
                                                    nullptr, std::nullopt);
    EXPECT_EQ(Records(index), records);
    const std::string id = vault.client.RecordId(large.Key);
    std::vector<std::string> paths;
    for (const auto& request : Seen("GET", "/v2/organizer")) paths.push_back(request["path"]);
    ASSERT_GE(paths.size(), 3u);
    EXPECT_EQ(paths[0], "/v2/organizer?revision=1&since=0&part=-1");
    // last names the record and part the position in it that the reader had reached, so a page may
    // end between two parts of one record. The path is searched for because the small record's id
    // may sort before or after the large one's.
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/v2/organizer?revision=1&since=0&part=3&last=" + id), paths.end());
}

// ---- Scripted pages

class ScriptedFetch : public ::testing::Test {
protected:
    void SetUp() override { Fake().Reset(); }
    // Answers the first page request with these parts.
    void Page(const nlohmann::json& parts, bool more = false) const {
        Fake().Script({{"method", "GET"}, {"path", "/v2/organizer?revision=1&since=0&part=-1"}, {"status", 200},
                       {"body", nlohmann::json{{"page", parts}, {"more", more}}.dump()}});
    }
    // The default root is that of an empty index. A test that expects records to be accepted must
    // pass the root of those records.
    Index Fetch(const std::string& root = kEmpty) {
        return client.FetchOrganizer(1, 0, root, nullptr, std::nullopt);
    }
    // Seals with the fixture's own client, whose fixed key also opens the parts again in Fetch.
    // The parts come in ascending id order, which the cases below rely on when they swap two.
    nlohmann::json PartsOf(const TextMap& records) const {
        nlohmann::json parts = nlohmann::json::array();
        for (const Part& part : AllParts(client, {}, client.IndexOrganizer(&records))) parts.push_back(part.ToJson());
        return parts;
    }

    static constexpr const char* kEmpty = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
    CloudDevice client{CloudServer::Local, FixedIdentity(), Fake().Port()};
};

TEST_F(ScriptedFetch, RemovalsOfUnknownIdsAndEmptyPagesAreAccepted) {
    const std::string id(64, 'A');
    Page(nlohmann::json::array({Part{id, "", 0, 1, Bytes()}.ToJson()}));
    EXPECT_TRUE(Fetch().empty());
    Page(nlohmann::json::array());
    EXPECT_TRUE(Fetch().empty());
}

TEST_F(ScriptedFetch, MalformedPagesAreRefused) {
    const std::string id(64, 'A');
    const TextMap two{{EventKey(1), "one"}, {EventKey(2), "two"}};
    const nlohmann::json twoParts = PartsOf(two);
    const TextMap split{{EventKey(3), Incompressible(CloudDevice::kRecordChunk + 100)}};
    const nlohmann::json splitParts = PartsOf(split);
    ASSERT_EQ(splitParts.size(), 2u);

    std::vector<std::pair<std::string, nlohmann::json>> cases;
    // Written as raw JSON so that data can also be null. Null and empty text are not the same
    // here: a removal needs the empty text.
    const auto removal = [&](int count, nlohmann::json data) {
        return nlohmann::json::array({{{"id", id}, {"tag", ""}, {"index", 0}, {"count", count}, {"data", data}}});
    };
    cases.emplace_back("removal of two parts", removal(2, ""));
    cases.emplace_back("removal with data", removal(1, "eA=="));
    cases.emplace_back("removal with null data", removal(1, nullptr));
    nlohmann::json tags = splitParts;
    tags[1]["tag"] = std::string(64, 'B');
    cases.emplace_back("two tags in one id", tags);
    nlohmann::json counts = splitParts;
    counts[1]["count"] = 3;
    cases.emplace_back("two counts in one id", counts);
    // The reader moves forward through ids and parts. A part 1 without its part 0, ids that go
    // backwards and a repeated id each break that order.
    cases.emplace_back("a skipped part", nlohmann::json::array({splitParts[1]}));
    cases.emplace_back("ids out of order", nlohmann::json::array({twoParts[1], twoParts[0]}));
    nlohmann::json repeated = nlohmann::json::array({twoParts[0], twoParts[0]});
    cases.emplace_back("an id twice", repeated);
    nlohmann::json lower = twoParts;
    std::string lowered = lower[0]["id"];
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    lower[0]["id"] = lowered;
    cases.emplace_back("a lower-case id", lower);
    nlohmann::json shortData = twoParts;
    // 28 bytes are what sealing adds by itself. The plaintext of a stored record is never empty,
    // as it declares a length first, so its part must be longer.
    shortData[0]["data"] = Base64Encode(Bytes(28, 1));
    cases.emplace_back("a part without ciphertext", shortData);
    for (const auto& [name, parts] : cases) {
        Page(parts);
        EXPECT_THROW(Fetch(), InvalidDataException) << name;
    }

    // With no part in the page the cursor would not move, and asking for more would send the same
    // request over and over.
    Page(nlohmann::json::array(), true);
    EXPECT_THROW(Fetch(), InvalidDataException) << "more without parts";
    Fake().Script({{"method", "GET"}, {"path", "/v2/organizer?revision=1&since=0&part=-1"}, {"status", 200}, {"body", "null"}});
    EXPECT_THROW(Fetch(), InvalidDataException) << "null page";

    // Well-formed parts whose index is not the expected one, or whose last record is unfinished.
    Page(twoParts);
    // The page itself is correct, but Fetch expects the empty root, so the final comparison fails.
    // The same page passes further down with the root of the two records.
    EXPECT_STREQ(Thrown<InvalidDataException>([&] { Fetch(); }).what(), "Inventaire Cloud incomplet.");
    Page(nlohmann::json::array({splitParts[0]}));
    EXPECT_STREQ(Thrown<InvalidDataException>([&] { Fetch(CloudDevice::Root(client.IndexOrganizer(&split))); }).what(),
                 "Inventaire Cloud incomplet.");
    Page(twoParts);
    EXPECT_EQ(Records(Fetch(CloudDevice::Root(client.IndexOrganizer(&two)))), two);

    nlohmann::json forged = twoParts;
    Bytes data = Base64Decode(forged[0]["data"].get<std::string>());
    // One flipped bit leaves length and form intact, so the page checks pass and the failure comes
    // from AES-GCM authentication, with its own exception type.
    data.back() ^= 1;
    forged[0]["data"] = Base64Encode(data);
    Page(forged);
    EXPECT_THROW(Fetch(CloudDevice::Root(client.IndexOrganizer(&two))), CryptographicException);

    Fake().Script({{"method", "GET"}, {"path", "/v2/organizer?revision=1&since=0&part=-1"}, {"status", 412}});
    EXPECT_THROW(Fetch(), IOException);
}


// ---- Past versions of one record

std::string ContactKey(const std::string& id) { return R"(["contact",")" + id + R"("])"; }

OrganizerVersion Version(std::int64_t revision, std::int32_t parts = 1, std::int64_t touched = 100,
                         std::int64_t expires = 200, std::string tag = std::string(64, 'A')) {
    return {revision, std::move(tag), parts, touched, expires};
}

TEST(CloudHistory, EntryRulesAtTheirEdges) {
    // The current revision passed to Validate is 10, so an entry's revision must be above 0 and
    // below 10. Touched must lie strictly before expires and may be 0. The tag is 64 upper-case
    // hex digits.
    const struct {
        const char* name;
        OrganizerVersion version;
        bool valid;
    } cases[] = {
        {"plain", Version(4), true},
        {"revision 0", Version(0), false},
        {"revision at the current one", Version(10), false},
        {"revision above it", Version(11), false},
        {"parts 0", Version(4, 0), false},
        {"parts 132", Version(4, 132), true},
        {"parts 133", Version(4, 133), false},
        {"expires on the last second of 9999", Version(4, 1, 0, 253'402'300'799), true},
        {"expires a second later", Version(4, 1, 0, 253'402'300'800), false},
        {"touched equal to expires", Version(4, 1, 200, 200), false},
        {"touched before 1970", Version(4, 1, -1, 200), false},
        {"lower-case tag", Version(4, 1, 100, 200, std::string(63, 'A') + "a"), false},
        {"short tag", Version(4, 1, 100, 200, std::string(63, 'A')), false},
        {"tag not hex", Version(4, 1, 100, 200, std::string(63, 'A') + "G"), false},
        {"no tag", Version(4, 1, 100, 200, ""), false},
    };
    for (const auto& c : cases) {
        if (c.valid)
            EXPECT_NO_THROW(c.version.Validate(10)) << c.name;
        else
            EXPECT_THROW(c.version.Validate(10), InvalidDataException) << c.name;
        // The round trip also runs for the invalid entries: FromJson accepts them, so whoever
        // reads entries has to call Validate as a separate step.
        EXPECT_EQ(OrganizerVersion::FromJson(c.version.ToJson()), c.version) << c.name;
    }
    EXPECT_EQ(Version(4).ToJson().dump(),
              R"({"expires":200,"parts":1,"revision":4,"tag":")" + std::string(64, 'A') + R"(","touched":100})");
}

class ScriptedHistory : public ::testing::Test {
protected:
    void SetUp() override { Fake().Reset(); }
    std::vector<OrganizerVersion> Answer(const nlohmann::json& body) {
        // The path is a pattern because the record id is a keyed value. Versions is asked with
        // current revision 10, and kNewest sets no further bound, so entries may start at 9.
        Fake().Script({{"method", "GET"}, {"pattern", "/v2/organizer/[0-9A-F]{64}/history\\?"}, {"status", 200},
                       {"body", body.dump()}});
        return client.Versions(ContactKey("c1"), 10, kNewest);
    }
    static nlohmann::json Entries(std::vector<std::int64_t> revisions) {
        nlohmann::json entries = nlohmann::json::array();
        for (std::int64_t revision : revisions) entries.push_back(Version(revision).ToJson());
        return entries;
    }

    static constexpr std::int64_t kNewest = std::numeric_limits<std::int64_t>::max();
    CloudDevice client{CloudServer::Local, FixedIdentity(), Fake().Port()};
};

TEST_F(ScriptedHistory, AnswersAreAPageOfValidEntriesNewestFirst) {
    EXPECT_TRUE(Answer(nlohmann::json::array()).empty());
    const auto path = Fake().Requests().back()["path"].get<std::string>();
    EXPECT_EQ(path, "/v2/organizer/" + client.RecordId(ContactKey("c1")) +
                        "/history?revision=10&before=9223372036854775807");
    const std::vector<OrganizerVersion> eleven = Answer(Entries({9, 8, 7, 6, 5, 4, 3, 2, 1}));
    ASSERT_EQ(eleven.size(), 9u);
    EXPECT_EQ(eleven.front(), Version(9));

    const std::vector<std::pair<const char*, nlohmann::json>> refused = {
        {"null", nullptr},
        {"12 entries", Entries({9, 8, 7, 6, 5, 4, 3, 2, 1, 1, 1, 1})},
        {"an entry at the current revision", Entries({10, 4})},
        {"out of order", Entries({4, 6})},
        {"the same revision twice", Entries({6, 6})},
        {"a null entry", nlohmann::json::array({Version(4).ToJson(), nullptr})},
        {"an invalid entry", nlohmann::json::array({Version(4, 0).ToJson()})},
    };
    for (const auto& [name, body] : refused) EXPECT_THROW(Answer(body), InvalidDataException) << name;
    EXPECT_THROW(Answer({{"revision", 4}}), JsonException) << "an object";

    // Entries must lie below `before` as well as below the current revision.
    Fake().Script({{"method", "GET"}, {"pattern", "/v2/organizer/"}, {"status", 200}, {"body", Entries({5}).dump()}});
    EXPECT_THROW(client.Versions(ContactKey("c1"), 10, 5), InvalidDataException);
    Fake().Script({{"method", "GET"}, {"pattern", "/v2/organizer/"}, {"status", 404}});
    EXPECT_EQ(Thrown<CloudHttpException>([&] { client.Versions(ContactKey("c1"), 10, 5); }).StatusCode(), 404);
}

TEST(CloudHistory, APastValueComesBackFromTheServiceAndOnlyForItsKey) {
    Fake().Reset();
    Vault vault;
    const std::string key = ContactKey("c1");
    const Entry large{EventKey(7), Incompressible(CloudDevice::kRecordChunk + 5000), ""};
    vault.Write({{key, "first"}, {large.Key, large.Value}}, VaultState{});
    // Revision 1 stores both records, revision 2 changes the contact and revision 3 the large
    // event. Before each later write detached must describe what the service then holds, or the
    // wrong set of changes would be sent.
    VaultState detached{1, CloudSettings{}, 0, false, 0, false, true};
    detached.Settings->Records = TextMap{{key, "first"}, {large.Key, large.Value}};
    vault.Write({{key, "second"}, {large.Key, large.Value}}, detached);
    detached.Revision = 2;
    detached.Settings->Records = TextMap{{key, "second"}, {large.Key, large.Value}};
    vault.Write({{key, "second"}, {large.Key, "short"}}, detached);

    // The current revision is 3: the contact's versions of revisions 2 and 1, newest first.
    const std::vector<OrganizerVersion> versions = vault.client.Versions(key, 3, std::numeric_limits<std::int64_t>::max());
    // The contact did not change in revision 3, yet its value of revision 2 is listed: a version
    // counts when its revision is below the current one, even if its value is still in force.
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].Revision(), 2);
    EXPECT_EQ(versions[1].Revision(), 1);
    EXPECT_LT(versions[1].Touched(), versions[1].Expires());
    EXPECT_EQ(vault.client.HistoricalValue(key, 3, versions[1]), "first");
    EXPECT_EQ(vault.client.HistoricalValue(key, 3, versions[0]), "second");
    ASSERT_EQ(vault.client.Versions(key, 3, 2).size(), 1u);

    // A version of two parts is fetched part by part, then opens to its value.
    const std::vector<OrganizerVersion> largeVersions =
        vault.client.Versions(large.Key, 3, std::numeric_limits<std::int64_t>::max());
    // The large event also has a value from revision 3, but that is the current revision and so
    // not a past version.
    ASSERT_EQ(largeVersions.size(), 1u);
    ASSERT_EQ(largeVersions[0].Parts(), 2);
    Fake().Reset();
    EXPECT_EQ(vault.client.HistoricalValue(large.Key, 3, largeVersions[0]), large.Value);
    const auto parts = Seen("GET", "/v2/organizer/" + vault.client.RecordId(large.Key) + "/history/1/");
    ASSERT_EQ(parts.size(), 2u);
    // The path ends in the version's revision and the part index, so 1/1 is the second part of
    // revision 1; the query repeats the current revision.
    EXPECT_EQ(parts[1]["path"], "/v2/organizer/" + vault.client.RecordId(large.Key) + "/history/1/1?revision=3");

    // A version of another key: its parts served under this key's id do not open, and a part sealed
    // for this id that holds the other key's record is refused after opening.
    const std::string other = ContactKey("c2");
    const std::string otherId = vault.client.RecordId(other);
    const std::string pattern = "/v2/organizer/" + otherId + "/history/1/0";
    const Index first{{vault.client.RecordId(key), Entry{key, "first", versions[1].Tag()}}};
    const std::vector<Part> honest = AllParts(vault.client, {}, first);
    ASSERT_EQ(honest.size(), 1u);
    Fake().Script({{"method", "GET"}, {"pattern", pattern}, {"status", 200}, {"bodyBase64", Base64Encode(*honest[0].Data)}});
    // The cipher is made from the record id, the tag and the part count, so bytes sealed under the
    // contact's id do not authenticate under the other id.
    EXPECT_THROW(vault.client.HistoricalValue(other, 3, versions[1]), CryptographicException);
    Bytes plain = vault.client.Compress({key, "first", ""});
    // The buffer needs room for the plaintext and the sealing overhead; true as the last argument
    // below means seal. This time the part is sealed for the other id, so it authenticates, and it
    // is the key inside the plaintext that does not fit.
    Bytes forged(plain.size() + AesGcmCipher::kOverhead);
    CloudDevice::TransformPart(vault.client.RecordCipher(otherId, versions[1].Tag(), 1), 0, plain, forged, true);
    Fake().Script({{"method", "GET"}, {"pattern", pattern}, {"status", 200}, {"bodyBase64", Base64Encode(forged)}});
    EXPECT_THROW(vault.client.HistoricalValue(other, 3, versions[1]), InvalidDataException);
    // A part too short to hold anything, and an entry the current revision does not allow.
    Fake().Script({{"method", "GET"}, {"pattern", pattern}, {"status", 200}, {"body", std::string(28, 'x')}});
    EXPECT_THROW(vault.client.HistoricalValue(other, 3, versions[1]), InvalidDataException);
    EXPECT_THROW(vault.client.HistoricalValue(key, 1, versions[1]), InvalidDataException);
}

}  // namespace
}  // namespace tarnwick
