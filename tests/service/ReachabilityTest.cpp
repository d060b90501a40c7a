#include <gtest/gtest.h>

#include <any>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/MainQueue.h"
#include "foundation/NotificationCenter.h"
#include "service/Reachability.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using platform::ReachabilityTarget;

constexpr std::uint32_t kTransient = platform::kReachabilityFlagsTransientConnection;
constexpr std::uint32_t kReachable = platform::kReachabilityFlagsReachable;
constexpr std::uint32_t kRequired = platform::kReachabilityFlagsConnectionRequired;
constexpr std::uint32_t kOnTraffic = platform::kReachabilityFlagsConnectionOnTraffic;
constexpr std::uint32_t kIntervention = platform::kReachabilityFlagsInterventionRequired;
constexpr std::uint32_t kOnDemand = platform::kReachabilityFlagsConnectionOnDemand;

// A source the test drives: it reports what the test sets and delivers
// changes the way a platform thread would.
class FakeSource : public platform::ReachabilitySource {
public:
    std::optional<std::uint32_t> currentFlags() override {
        std::lock_guard lock(mutex_);
        return flags_;
    }
    bool start(std::function<void(std::uint32_t)> onChange) override {
        std::lock_guard lock(mutex_);
        ++starts;
        callback_ = std::move(onChange);
        return startSucceeds;
    }
    // Keeps the callback, so a test can play a delivery that was already
    // under way when the watcher stopped.
    void stop() override {
        std::lock_guard lock(mutex_);
        ++stops;
    }

    void setFlags(std::optional<std::uint32_t> flags) {
        std::lock_guard lock(mutex_);
        flags_ = flags;
    }
    void change(std::uint32_t flags) {
        setFlags(flags);
        std::function<void(std::uint32_t)> callback;
        {
            std::lock_guard lock(mutex_);
            callback = callback_;
        }
        ASSERT_TRUE(callback);
        callback(flags);
    }
    void dropCallback() {
        std::lock_guard lock(mutex_);
        callback_ = nullptr;
    }

    int starts = 0;
    int stops = 0;
    bool startSucceeds = true;

private:
    std::mutex mutex_;
    std::optional<std::uint32_t> flags_ = 0;
    std::function<void(std::uint32_t)> callback_;
};

// What happened on a change, in order, with where it ran.
class Journal {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::size_t size() { return entries().size(); }

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

std::string where(const std::shared_ptr<Reachability>& reachability) {
    if (reachability->reachabilitySerialQueue().isCurrent())
        return "@queue";
    return MainQueue::isMainThread() ? "@main" : "@elsewhere";
}

void recordBlocks(const std::shared_ptr<Reachability>& reachability, Journal& journal) {
    reachability->setReachableBlock(
        [&journal](const auto& r) { journal.add("reachable" + where(r)); });
    reachability->setUnreachableBlock(
        [&journal](const auto& r) { journal.add("unreachable" + where(r)); });
    reachability->setReachabilityBlock([&journal](const auto& r, std::uint32_t flags) {
        journal.add("flags " + std::to_string(flags) + where(r));
    });
}

// Records this watcher's change notifications while it lives.
class NotificationRecorder {
public:
    NotificationRecorder(std::shared_ptr<Reachability> watched, Journal& journal) {
        token_ = NotificationCenter::defaultCenter().addObserver(
            kReachabilityChangedNotification,
            [watched = std::weak_ptr(watched), &journal](const Notification& notification) {
                auto it = notification.userInfo.find(kReachabilityKey);
                if (it == notification.userInfo.end())
                    return;
                auto sender = std::any_cast<std::shared_ptr<Reachability>>(it->second);
                if (sender != watched.lock())
                    return;
                journal.add(std::string("notification") +
                            (MainQueue::isMainThread() ? "@main" : "@elsewhere"));
            });
    }
    ~NotificationRecorder() { NotificationCenter::defaultCenter().removeObserver(token_); }

private:
    NotificationCenter::Token token_;
};

// Installs a source factory for the lifetime of the object.
class FactoryGuard {
public:
    explicit FactoryGuard(Reachability::SourceFactory factory) {
        Reachability::setSourceFactory(std::move(factory));
    }
    ~FactoryGuard() { Reachability::setSourceFactory(nullptr); }
};

struct FlagCase {
    std::uint32_t flags;
    bool reachable;
    bool viaWiFi;
    bool connectionRequired;
    bool onDemand;
    bool interventionRequired;
};

TEST(ReachabilityTest, FlagRules) {
    const std::vector<FlagCase> cases = {
        {0, false, false, false, false, false},
        {kReachable, true, true, false, false, false},
        {kReachable | kRequired, true, true, true, false, false},
        {kReachable | kTransient, true, true, false, false, false},
        {kReachable | kRequired | kTransient, false, true, true, false, false},
        {kReachable | kRequired | kTransient | kOnTraffic, false, true, true, true, false},
        {kRequired | kTransient, false, false, true, false, false},
        {kRequired | kOnTraffic, false, false, true, true, false},
        {kRequired | kOnDemand, false, false, true, true, false},
        {kOnTraffic | kOnDemand, false, false, false, false, false},
        {kRequired | kIntervention, false, false, true, false, true},
        {kIntervention, false, false, false, false, false},
        {kReachable | kRequired | kOnDemand | kIntervention, true, true, true, true, true},
    };
    auto source = std::make_shared<FakeSource>();
    auto reachability = Reachability::reachabilityForInternetConnection(source);
    for (const FlagCase& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        source->setFlags(c.flags);
        EXPECT_EQ(Reachability::isReachableWithFlags(c.flags), c.reachable);
        EXPECT_EQ(reachability->isReachable(), c.reachable);
        EXPECT_EQ(reachability->isReachableViaWiFi(), c.viaWiFi);
        EXPECT_FALSE(reachability->isReachableViaWWAN());
        EXPECT_EQ(reachability->isConnectionRequired(), c.connectionRequired);
        EXPECT_EQ(reachability->connectionRequired(), c.connectionRequired);
        EXPECT_EQ(reachability->isConnectionOnDemand(), c.onDemand);
        EXPECT_EQ(reachability->isInterventionRequired(), c.interventionRequired);
        EXPECT_EQ(reachability->reachabilityFlags(), c.flags);
        EXPECT_EQ(reachability->currentReachabilityFlags(), c.flags);
        EXPECT_EQ(reachability->currentReachabilityStatus(),
                  c.reachable ? ReachableViaWiFi : NotReachable);
        EXPECT_EQ(reachability->currentReachabilityString(),
                  c.reachable ? "WiFi" : "No Connection");
    }
}

TEST(ReachabilityTest, UnreadableFlagsMeanNotReachable) {
    auto source = std::make_shared<FakeSource>();
    source->setFlags(std::nullopt);
    auto reachability = Reachability::reachabilityForInternetConnection(source);
    EXPECT_FALSE(reachability->isReachable());
    EXPECT_FALSE(reachability->isReachableViaWiFi());
    EXPECT_EQ(reachability->reachabilityFlags(), 0u);
    EXPECT_EQ(reachability->currentReachabilityStatus(), NotReachable);
    EXPECT_EQ(reachability->currentReachabilityString(), "No Connection");
}

TEST(ReachabilityTest, CreatorsNameTheirTargets) {
    auto source = std::make_shared<FakeSource>();
    auto internet = Reachability::reachabilityForInternetConnection(source);
    EXPECT_EQ(internet->reachabilityRef().host, "");
    EXPECT_TRUE(internet->reachableOnWWAN);
    EXPECT_EQ(internet->reachabilitySerialQueue().label(), "reachabilitySerialQueue");
    EXPECT_EQ(Reachability::reachabilityForLocalWiFi(source)->reachabilityRef().host, "");

    auto host = Reachability::reachabilityWithHostName("api.example.com", source);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->reachabilityRef().host, "api.example.com");

    auto address = Reachability::reachabilityWithAddress("2001:db8::7", 8443, source);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->reachabilityRef().host, "2001:db8::7");
    EXPECT_EQ(address->reachabilityRef().port, 8443);

    EXPECT_FALSE(Reachability::reachabilityWithHostname("", source));
    EXPECT_FALSE(Reachability::reachabilityWithHostname("two words", source));
    EXPECT_FALSE(Reachability::reachabilityWithAddress("api.example.com", 443, source));
    EXPECT_FALSE(Reachability::reachabilityWithAddress("192.0.2.300", 443, source));
    EXPECT_FALSE(Reachability::reachabilityWithAddress("192.0.2.1", 70000, source));
}

TEST(ReachabilityTest, URLsNameHostAndPort) {
    struct Case {
        std::string url;
        std::optional<ReachabilityTarget> target;
    };
    const std::vector<Case> cases = {
        {"https://api.example.com/api/v1", ReachabilityTarget{"api.example.com", 443}},
        {"http://api.example.com", ReachabilityTarget{"api.example.com", 80}},
        {"HTTPS://Api.Example.com?x=1", ReachabilityTarget{"Api.Example.com", 443}},
        {"ftp://files.example.com/a", ReachabilityTarget{"files.example.com", 80}},
        {"https://127.0.0.1:8443/api/v1", ReachabilityTarget{"127.0.0.1", 8443}},
        {"http://192.0.2.5#top", ReachabilityTarget{"192.0.2.5", 80}},
        {"https://user:secret@host.example:1234/p", ReachabilityTarget{"host.example", 1234}},
        {"https://host.example:/p", ReachabilityTarget{"host.example", 443}},
        {"http://[::1]:9000/notifications", ReachabilityTarget{"::1", 9000}},
        {"https://[2001:db8::1]/", ReachabilityTarget{"2001:db8::1", 443}},
        {"http://[2001:db8::1]", ReachabilityTarget{"2001:db8::1", 80}},
        {"api.example.com", std::nullopt},
        {"https://", std::nullopt},
        {"https:///path", std::nullopt},
        {"://host", std::nullopt},
        {"https://host:99999/", std::nullopt},
        {"https://host:0/", std::nullopt},
        {"https://host:12ab/", std::nullopt},
        {"https://[::1/", std::nullopt},
        {"https://[::1]x/", std::nullopt},
        {"https://[not-an-address]/", std::nullopt},
        {"https://2001:db8::1/", std::nullopt},
    };
    auto source = std::make_shared<FakeSource>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto reachability = Reachability::reachabilityWithURL(c.url, source);
        ASSERT_EQ(reachability != nullptr, c.target.has_value());
        if (!reachability)
            continue;
        EXPECT_EQ(reachability->reachabilityRef().host, c.target->host);
        EXPECT_EQ(reachability->reachabilityRef().port, c.target->port);
    }
}

TEST(ReachabilityTest, SourcesComeFromTheInstalledFactory) {
    std::vector<ReachabilityTarget> asked;
    auto source = std::make_shared<FakeSource>();
    {
        FactoryGuard guard([&](const ReachabilityTarget& target) {
            asked.push_back(target);
            return source;
        });
        source->setFlags(0);
        auto reachability = Reachability::reachabilityWithURL("https://[::1]:8443/api/v1");
        ASSERT_TRUE(reachability);
        EXPECT_FALSE(reachability->isReachable()) << "answered by the factory's source";
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].host, "::1");
        EXPECT_EQ(asked[0].port, 8443);

        // A source given to the creator is used as it is.
        auto given = std::make_shared<FakeSource>();
        given->setFlags(kReachable);
        EXPECT_TRUE(Reachability::reachabilityForInternetConnection(given)->isReachable());
        EXPECT_EQ(asked.size(), 1u);
    }
    // Without a factory everything counts as reachable, and watching works.
    auto fallback = Reachability::reachabilityForInternetConnection();
    EXPECT_TRUE(fallback->isReachable());
    EXPECT_EQ(fallback->currentReachabilityStatus(), ReachableViaWiFi);
    EXPECT_TRUE(fallback->startNotifier());
    fallback->stopNotifier();
}

TEST(ReachabilityTest, NotifierStartsOnceAndStops) {
    auto source = std::make_shared<FakeSource>();
    auto reachability = Reachability::reachabilityForInternetConnection(source);
    EXPECT_TRUE(reachability->startNotifier());
    EXPECT_TRUE(reachability->startNotifier()) << "already running";
    EXPECT_EQ(source->starts, 1);
    reachability->stopNotifier();
    reachability->stopNotifier();
    EXPECT_EQ(source->stops, 1);
    EXPECT_TRUE(reachability->startNotifier());
    EXPECT_EQ(source->starts, 2);
    reachability.reset();
    EXPECT_EQ(source->stops, 2) << "the destructor stops the notifier";
}

TEST(ReachabilityTest, FailedStartUndoesItself) {
    auto source = std::make_shared<FakeSource>();
    source->startSucceeds = false;
    auto reachability = Reachability::reachabilityForInternetConnection(source);
    EXPECT_FALSE(reachability->startNotifier());
    EXPECT_EQ(source->stops, 1) << "the callback is removed";
    EXPECT_FALSE(reachability->startNotifier()) << "not taken as running";
    EXPECT_EQ(source->starts, 2);
    source->startSucceeds = true;
    EXPECT_TRUE(reachability->startNotifier());
}

TEST(ReachabilityTest, ChangeRunsBlocksThenNotifiesOnMainQueue) {
    auto source = std::make_shared<FakeSource>();
    auto reachability = Reachability::reachabilityForInternetConnection(source);
    Journal journal;
    recordBlocks(reachability, journal);
    NotificationRecorder notifications(reachability, journal);
    ASSERT_TRUE(reachability->startNotifier());

    source->change(kReachable);
    ASSERT_TRUE(MainQueue::main().runUntil([&] { return journal.size() == 3; }, 5s));
    source->change(kReachable | kRequired | kTransient);
    ASSERT_TRUE(MainQueue::main().runUntil([&] { return journal.size() == 6; }, 5s));
    source->change(0);
    ASSERT_TRUE(MainQueue::main().runUntil([&] { return journal.size() == 9; }, 5s));

    EXPECT_EQ(journal.entries(), (std::vector<std::string>{
                                     "reachable@queue", "flags 2@queue", "notification@main",
                                     "unreachable@queue", "flags 7@queue", "notification@main",
                                     "unreachable@queue", "flags 0@queue", "notification@main"}));
    reachability->stopNotifier();
}

TEST(ReachabilityTest, NoBlocksAfterStop) {
    auto source = std::make_shared<FakeSource>();
    auto reachability = Reachability::reachabilityForInternetConnection(source);
    Journal journal;
    recordBlocks(reachability, journal);
    NotificationRecorder notifications(reachability, journal);
    ASSERT_TRUE(reachability->startNotifier());
    reachability->stopNotifier();

    source->change(kReachable);  // already on its way when the notifier stopped
    reachability->reachabilitySerialQueue().sync([] {});
    MainQueue::main().drain();
    EXPECT_TRUE(journal.entries().empty());

    // A restarted notifier reports again.
    ASSERT_TRUE(reachability->startNotifier());
    source->change(0);
    ASSERT_TRUE(MainQueue::main().runUntil([&] { return journal.size() == 3; }, 5s));
    EXPECT_EQ(journal.entries().front(), "unreachable@queue");
}

TEST(ReachabilityTest, ChangeAfterTheWatcherIsGoneIsHarmless) {
    auto source = std::make_shared<FakeSource>();
    auto reachability = Reachability::reachabilityForInternetConnection(source);
    auto calls = std::make_shared<std::atomic<int>>(0);
    reachability->setReachabilityBlock([calls](const auto&, std::uint32_t) { ++*calls; });
    ASSERT_TRUE(reachability->startNotifier());
    reachability.reset();
    EXPECT_EQ(source->stops, 1);

    source->change(kReachable);
    // Dropping the callback lets go of the queue, which finishes its work.
    source->dropCallback();
    EXPECT_EQ(calls->load(), 0);
}

TEST(ReachabilityTest, NotificationKeepsTheWatcherAlive) {
    auto source = std::make_shared<FakeSource>();
    auto reachability = Reachability::reachabilityWithHostname("api.example.com", source);
    std::shared_ptr<Reachability> received;
    auto token = NotificationCenter::defaultCenter().addObserver(
        kReachabilityChangedNotification, [&](const Notification& notification) {
            auto it = notification.userInfo.find(kReachabilityKey);
            if (it != notification.userInfo.end())
                received = std::any_cast<std::shared_ptr<Reachability>>(it->second);
        });
    ASSERT_TRUE(reachability->startNotifier());
    std::atomic<bool> blockRan{false};
    reachability->setReachabilityBlock([&](const auto&, std::uint32_t) { blockRan = true; });
    source->change(kReachable);
    reachability->reachabilitySerialQueue().sync([] {});
    ASSERT_TRUE(blockRan);
    reachability.reset();  // the owner lets go before the main queue runs

    ASSERT_TRUE(MainQueue::main().runUntil([&] { return received != nullptr; }, 5s));
    EXPECT_EQ(received->reachabilityRef().host, "api.example.com");
    NotificationCenter::defaultCenter().removeObserver(token);
    received.reset();
}

}  // namespace
}  // namespace tavo
