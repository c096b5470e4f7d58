// The change feed: its line forms, the answer it accepts, the idle limit and cancellation, against the
// fake sync service (scripted answers and its own event stream).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "FakeSyncService.h"
#include "cloud/ChangeFeed.h"
#include "cloud/CloudErrors.h"

namespace tarnwick {
namespace {

using cloud_test::Thrown;
using Feed = CloudDevice::ChangeFeed;
using namespace std::chrono_literals;

// One service instance is shared by the tests here, so a script or event that stays queued can
// reach a later test. The tests that feed events therefore call Reset() at both ends.
const cloud_test::FakeSyncService& Fake() { return cloud_test::SharedFake(); }

// Registration runs once, on the first call, and later clients reuse the result as the same
// device. The identity also stays in use after Fake().Reset(), so these tests rely on a
// registration that outlives a reset.
const DeviceIdentity& Identity() {
    static const DeviceIdentity identity =
        CloudDevice(CloudServer::Local, std::nullopt, Fake().Port()).Register("Famille", "Portable");
    return identity;
}

// Overwrites method and path in its own copy of the script, so callers give only the status,
// headers, body or hold time of the answer.
void ScriptChanges(nlohmann::json script) {
    script["method"] = "GET";
    script["path"] = "/v2/changes";
    Fake().Script(std::move(script));
}

nlohmann::json EventStream(std::string body) {
    return {{"headers", {{"Content-Type", "text/event-stream"}}}, {"body", std::move(body)}};
}

// Revisions and object numbers are kept apart, so a test can check the order within each list but
// not how the two were interleaved.
struct Drained {
    std::vector<std::int64_t> revisions;
    std::vector<std::int64_t> objects;
};

// Steps the feed until MoveNext() returns false. A failure leaves through the exception and
// whatever was collected is lost, which is what the EXPECT_THROW checks on Drain rely on. The
// callback holds a reference to out, which is declared first and so outlives the feed and its
// steps.
Drained Drain(CloudDevice& client, bool withCallback = true) {
    Drained out;
    std::function<void(std::int64_t)> onObjects;
    if (withCallback) onObjects = [&](std::int64_t n) { out.objects.push_back(n); };
    auto feed = client.Changes({}, onObjects);
    auto steps = feed.Enumerate();
    while (steps.MoveNext()) out.revisions.push_back(steps.Current());
    return out;
}

// The prefix is matched exactly, with its letter case and its space, while spaces around the
// number are tolerated. A number that is malformed or does not fit in 64 bits makes the line Other
// rather than a wrapped value: 9223372036854775808 is one above INT64_MAX and is ignored.
TEST(CloudChangesTest, LineTable) {
    using Kind = Feed::Line::Kind;
    const struct {
        std::string_view line;
        Kind kind;
        // Rows of kind Other carry 0 as a filler; the loop does not compare it.
        std::int64_t value;
    } cases[] = {
        {"data: 42", Kind::Revision, 42},
        {"data:  -7 ", Kind::Revision, -7},
        {"data: +5", Kind::Revision, 5},
        {"data: 9223372036854775807", Kind::Revision, INT64_MAX},
        {"data: -9223372036854775808", Kind::Revision, INT64_MIN},
        {"data:42", Kind::Other, 0},
        {"Data: 42", Kind::Other, 0},
        {"data: objects 12", Kind::Objects, 12},
        {"data: objects  -3 ", Kind::Objects, -3},
        {"data: objects", Kind::Other, 0},
        {"data: objects ", Kind::Other, 0},
        {"data: objects twelve", Kind::Other, 0},
        {"data: 1 2", Kind::Other, 0},
        {"data: 1.5", Kind::Other, 0},
        {"data: 1e3", Kind::Other, 0},
        {"data: 1,000", Kind::Other, 0},
        {"data: 9223372036854775808", Kind::Other, 0},
        {"data: -9223372036854775809", Kind::Other, 0},
        {"data: --1", Kind::Other, 0},
        {"data: ", Kind::Other, 0},
        {"event: vault", Kind::Other, 0},
        {"id: 4", Kind::Other, 0},
        {"retry: 1000", Kind::Other, 0},
        {": keep-alive", Kind::Other, 0},
        {"", Kind::Other, 0},
    };
    for (const auto& c : cases) {
        const Feed::Line read = Feed::Read(c.line);
        EXPECT_EQ(read.What, c.kind) << c.line;
        if (c.kind != Kind::Other) EXPECT_EQ(read.Value, c.value) << c.line;
    }
}

TEST(CloudChangesTest, BodyYieldsRevisionsAndHandsObjectNumbersToTheCallback) {
    CloudDevice client(CloudServer::Local, Identity(), Fake().Port());
    // The literal is split after \xBF because a hex escape takes all the hex digits that follow,
    // and would swallow the "da" of data. The body mixes CRLF, LF and lone CR endings behind a
    // byte order mark, and its last line has no ending at all. "data:3" lacks the space and
    // "objects nope" has no number, so 1, 4, 5 and the object number 12 remain.
    const std::string body = "\xEF\xBB\xBF" "data: 1\r\n: comment\nevent: x\rid: 2\r\n\ndata: objects 12\n"
                             "data:3\ndata: 4\rdata: objects nope\ndata: 5";
    ScriptChanges(EventStream(body));
    const Drained all = Drain(client);
    EXPECT_EQ(all.revisions, (std::vector<std::int64_t>{1, 4, 5}));
    EXPECT_EQ(all.objects, (std::vector<std::int64_t>{12}));

    // With an empty callback the objects line is passed over and the feed still goes on to 6.
    ScriptChanges(EventStream("data: objects 12\ndata: 6\n"));
    EXPECT_EQ(Drain(client, false).revisions, (std::vector<std::int64_t>{6}));
}

TEST(CloudChangesTest, AcceptsOnlyTheEventStreamMediaType) {
    CloudDevice client(CloudServer::Local, Identity(), Fake().Port());
    ScriptChanges({{"headers", {{"Content-Type", "text/event-stream; charset=utf-8"}}}, {"body", "data: 8\n"}});
    EXPECT_EQ(Drain(client).revisions, std::vector<std::int64_t>{8});
    // A parameter after the type is accepted, but the type itself is compared with its letter case
    // and as a whole: "text/event-streams" shows that a matching prefix is not enough.
    for (const char* type : {"Text/Event-Stream", "application/json", "text/event-streams"}) {
        ScriptChanges({{"headers", {{"Content-Type", type}}}, {"body", "data: 8\n"}});
        EXPECT_THROW(Drain(client), InvalidDataException) << type;
    }
    ScriptChanges({{"body", "data: 8\n"}});
    EXPECT_THROW(Drain(client), InvalidDataException);

    // The status is judged before the media type. Neither script names an event stream, yet the
    // failure is the throttle or HTTP one and not InvalidDataException.
    ScriptChanges({{"status", 429}, {"headers", {{"Retry-After", "17"}}}});
    EXPECT_EQ(Thrown<CloudThrottleException>([&] { Drain(client); }).RetryAfterSeconds(), 17);
    ScriptChanges({{"status", 503}, {"body", "data: 8\n"}});
    EXPECT_EQ(Thrown<CloudHttpException>([&] { Drain(client); }).StatusCode(), 503);
    CloudDevice stranger(CloudServer::Local, std::nullopt, Fake().Port());
    EXPECT_EQ(Thrown<CloudHttpException>([&] { Drain(stranger); }).StatusCode(), 401);
}

// The limit has to end the enumeration by itself: it surfaces as a cancellation, but the caller's
// own stop source must stay untouched.
TEST(CloudChangesTest, IdleLimitFailsASilentStreamAndASlowConsumer) {
    CloudDevice client(CloudServer::Local, Identity(), Fake().Port());
    std::stop_source caller;
    {
        ScriptChanges({{"headers", {{"Content-Type", "text/event-stream"}}}, {"hold", 3}});
        auto feed = client.Changes(caller.get_token());
        feed.SetIdleLimit(300ms);
        auto steps = feed.Enumerate();
        // Without the limit the held answer would end normally after 3 seconds.
        EXPECT_THROW(steps.MoveNext(), OperationCanceledException);
        EXPECT_FALSE(caller.stop_requested());
        EXPECT_FALSE(steps.MoveNext()) << "a failed feed stays ended";
    }
    {
        // Both lines are in the scripted body, yet only the first is delivered. The consumer
        // pauses for 600 ms, twice the limit, so the time between two steps counts as idle time
        // too.
        ScriptChanges({{"headers", {{"Content-Type", "text/event-stream"}}}, {"body", "data: 1\ndata: 2\n"}, {"hold", 3}});
        auto feed = client.Changes(caller.get_token());
        feed.SetIdleLimit(300ms);
        auto steps = feed.Enumerate();
        ASSERT_TRUE(steps.MoveNext());
        std::this_thread::sleep_for(600ms);
        EXPECT_THROW(steps.MoveNext(), OperationCanceledException);
    }
    EXPECT_FALSE(caller.stop_requested());
}

// The service reports only after 1500 ms against a limit of 700 ms, so the feed survives only if
// each keep-alive comment restarts the limit.
TEST(CloudChangesTest, KeepAliveLinesHoldTheFeedOpenUntilTheServiceReports) {
    Fake().Reset();
    CloudDevice client(CloudServer::Local, Identity(), Fake().Port());
    std::vector<std::int64_t> objects;
    auto feed = client.Changes({}, [&](std::int64_t n) { objects.push_back(n); });
    feed.SetIdleLimit(700ms);
    auto steps = feed.Enumerate();
    std::thread service([] {
        std::this_thread::sleep_for(1500ms);  // twice the idle limit, filled with keep-alive comments
        Fake().Feed({{"objects", 12}});
        Fake().Feed({{"revision", 42}});
        Fake().Feed({{"end", true}});
    });
    // This single step waits through the comments, hands 12 to the callback and returns at
    // revision 42. Object numbers never end a step.
    ASSERT_TRUE(steps.MoveNext());
    EXPECT_EQ(steps.Current(), 42);
    EXPECT_EQ(objects, std::vector<std::int64_t>{12});
    // An end sent by the service finishes the enumeration with false, not with an exception.
    EXPECT_FALSE(steps.MoveNext());
    service.join();
    Fake().Reset();
}

// Fed events are replayed to each new request, which is why both rounds start at revision 1 and
// why the feed is reset at the end.
TEST(CloudChangesTest, CancellationBetweenLinesEndsAndEachEnumerationSendsItsOwnRequest) {
    Fake().Reset();
    Fake().Feed({{"revision", 1}});
    Fake().Feed({{"revision", 2}});
    CloudDevice client(CloudServer::Local, Identity(), Fake().Port());
    std::stop_source caller;
    auto feed = client.Changes(caller.get_token());
    for (int round = 0; round < 2; ++round) {
        std::stop_source enumeration;
        auto steps = feed.Enumerate(enumeration.get_token());
        ASSERT_TRUE(steps.MoveNext());
        EXPECT_EQ(steps.Current(), 1);
        // No read is pending here, so the stop gives a quiet false even though revision 2 is still
        // to come.
        enumeration.request_stop();
        EXPECT_FALSE(steps.MoveNext());
    }
    // Counted before the third enumeration starts, and from the Reset() above, so the two rounds
    // account for exactly two requests.
    std::size_t sent = 0;
    for (const auto& request : Fake().Requests()) sent += request["path"] == "/v2/changes";
    EXPECT_EQ(sent, 2u);

    // The feed's own token ends an enumeration the same way; a stop during a read is a cancellation.
    auto steps = feed.Enumerate();
    // Two steps use up both fed revisions, so the third has to block in a read. The stop after 300
    // ms then interrupts that read and throws instead of returning false.
    ASSERT_TRUE(steps.MoveNext());
    ASSERT_TRUE(steps.MoveNext());
    std::thread later([&] {
        std::this_thread::sleep_for(300ms);
        caller.request_stop();
    });
    EXPECT_THROW(steps.MoveNext(), OperationCanceledException);
    later.join();
    Fake().Reset();
}

// The step stays pending from the start until the idle limit at 1500 ms, before the held answer
// ends at 2 seconds. Dispose() is tried at about 400 ms, well inside that window.
TEST(CloudChangesTest, DisposalIsRefusedWhileAStepIsPending) {
    CloudDevice client(CloudServer::Local, Identity(), Fake().Port());
    ScriptChanges({{"headers", {{"Content-Type", "text/event-stream"}}}, {"hold", 2}});
    auto feed = client.Changes();
    feed.SetIdleLimit(1500ms);
    auto steps = feed.Enumerate();
    std::atomic<bool> failed{false};
    std::thread step([&] {
        // The exception has to be caught on this thread; one that escaped a thread function would
        // end the whole process.
        try {
            steps.MoveNext();
        } catch (const OperationCanceledException&) {
            failed = true;
        }
    });
    std::this_thread::sleep_for(400ms);
    EXPECT_THROW(steps.Dispose(), NotSupportedException);
    // Once the step has returned, the same Dispose() call is accepted, and a disposed enumeration
    // just reports its end.
    step.join();
    EXPECT_TRUE(failed);
    EXPECT_NO_THROW(steps.Dispose());
    EXPECT_FALSE(steps.MoveNext());
}

}  // namespace
}  // namespace tarnwick
