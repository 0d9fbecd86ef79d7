// The bridges from parameters to message-thread callbacks, and the oversampling bridge that
// reconfigures the three oversamplers and reports the latency.

#include "tests/support/documented_latency.h"
#include "tests/support/message_loop.h"
#include "tests/shell/processor_test_access.h"
#include "tests/shell/shell_test_support.h"

#include "shell/Attachments.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace
{
// Records what the host would be told. The latency may be reported from the bridge's own thread
// while the test reads it.
struct HostRecorder : public juce::AudioProcessorListener
{
    int parameterChanges = 0;
    int gestureBegins = 0;
    int gestureEnds = 0;

    struct LatencyReports
    {
        int count = 0;
        bool allOnMessageThread = true;
        juce::Thread::ThreadID lastThread = nullptr;
    };

    LatencyReports latencyReports() const
    {
        const std::lock_guard<std::mutex> held(lock);
        return reports;
    }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++parameterChanges; }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++gestureBegins; }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { ++gestureEnds; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (!details.latencyChanged)
            return;
        const bool onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        const std::lock_guard<std::mutex> held(lock);
        ++reports.count;
        reports.allOnMessageThread = reports.allOnMessageThread && onMessageThread;
        reports.lastThread = juce::Thread::getCurrentThreadId();
    }

private:
    mutable std::mutex lock;
    LatencyReports reports;
};

class AttachmentsTest : public ProcessorFixture
{
protected:
    HostRecorder host;
    int deliveries = 0;

    AttachmentsTest() { processor().addListener(&host); }
    ~AttachmentsTest() override { processor().removeListener(&host); }

    juce::AudioProcessorValueTreeState& tree() { return processor().parameterTree(); }

    // Parameter changes from a thread that is not the message thread, as host automation is;
    // returns that thread's identifier.
    juce::Thread::ThreadID setFromAnotherThread(const std::vector<std::pair<std::string, float>>& changes)
    {
        juce::Thread::ThreadID automating = nullptr;
        std::thread automation([&] {
            automating = juce::Thread::getCurrentThreadId();
            for (const auto& [identifier, value] : changes)
            {
                auto* target = tree().getParameter(identifier);
                target->setValueNotifyingHost(target->convertTo0to1(value));
            }
        });
        automation.join();
        return automating;
    }

    // Whether all three oversamplers run at `order` in the given mode and the processor reports
    // that setting's latency, read under the mutex the bridge holds while it switches.
    bool inForce(int order, bool linearPhase)
    {
        auto& p = processor();
        const auto held = ProcessorTestAccess::holdOversamplingSwitches(p);
        for (auto* oversampler : ProcessorTestAccess::oversamplers(p))
            if (oversampler->getOrder() != static_cast<std::uint32_t>(order)
                || oversampler->isLinearPhase() != linearPhase)
                return false;
        return p.getLatencySamples() == documented_latency::samplesFor(order, linearPhase);
    }

    // Long enough for every relay to have polled several times.
    static void runMessageLoopQuietly()
    {
        message_loop::runFor(std::chrono::milliseconds(10 * MessageThreadRelay::pollIntervalMilliseconds));
    }
};

TEST_F(AttachmentsTest, MessageThreadChangesArriveAtOnce)
{
    set("Input-Gain_ch0", -3.0f);
    FloatAttachment attachment(tree(), "Input-Gain_ch0", [&] { ++deliveries; });
    // The first delivery happens in the constructor, with the current value.
    EXPECT_EQ(deliveries, 1);
    EXPECT_EQ(attachment.value, -3.0f);

    set("Input-Gain_ch0", 12.5f);
    EXPECT_EQ(deliveries, 2);
    EXPECT_EQ(attachment.value, 12.5f);
}

TEST_F(AttachmentsTest, ChangesFromAnotherThreadCollapseIntoOneMessageThreadDelivery)
{
    bool onMessageThread = false;
    FloatAttachment attachment(tree(), "Input-Gain_ch0", [&] {
        ++deliveries;
        onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
    });
    ASSERT_EQ(deliveries, 1);

    setFromAnotherThread({{"Input-Gain_ch0", -1.0f}, {"Input-Gain_ch0", -2.0f}, {"Input-Gain_ch0", -5.0f}});
    EXPECT_EQ(deliveries, 1) << "delivered outside the message thread";
    EXPECT_EQ(attachment.lastValue(), -5.0f);

    ASSERT_TRUE(message_loop::runUntil([&] { return deliveries > 1; }));
    runMessageLoopQuietly();
    EXPECT_EQ(deliveries, 2);
    EXPECT_EQ(attachment.value, -5.0f);
    EXPECT_TRUE(onMessageThread);
}

// All relays share one poll: a delivery that destroys a relay further on or builds a new one
// leaves the other relays' deliveries whole, the destroyed one is never called, and the new one is
// polled from then on.
TEST_F(AttachmentsTest, RelaysBuiltOrDestroyedDuringADeliveryLeaveThePollWhole)
{
    std::vector<float> first, last, added;
    std::unique_ptr<MessageThreadRelay> doomed, born;
    MessageThreadRelay firstRelay{[&](float value) {
        first.push_back(value);
        doomed.reset();
        if (born == nullptr)
            born = std::make_unique<MessageThreadRelay>([&](float later) { added.push_back(later); });
    }};
    doomed = std::make_unique<MessageThreadRelay>([](float) { ADD_FAILURE() << "a destroyed relay was polled"; });
    MessageThreadRelay lastRelay{[&](float value) { last.push_back(value); }};

    std::thread([&] {
        firstRelay.post(1.0f);
        doomed->post(2.0f);
        lastRelay.post(3.0f);
    }).join();
    runMessageLoopQuietly();
    EXPECT_EQ(first, std::vector<float>{1.0f});
    EXPECT_EQ(last, std::vector<float>{3.0f});
    EXPECT_EQ(doomed, nullptr);
    ASSERT_NE(born, nullptr);

    std::thread([&] { born->post(4.0f); }).join();
    runMessageLoopQuietly();
    EXPECT_EQ(added, std::vector<float>{4.0f});
    EXPECT_EQ(first.size(), 1u);
}

// The last relay may go inside its own delivery (a control whose change closes the editor): the
// poll it shared lasts until its round is over.
TEST_F(AttachmentsTest, TheLastRelayMayGoInsideItsOwnDelivery)
{
    bool delivered = false;
    std::unique_ptr<MessageThreadRelay> only;
    only = std::make_unique<MessageThreadRelay>([&](float) {
        delivered = true;
        only.reset();
    });
    std::thread([&] { only->post(1.0f); }).join();
    ASSERT_TRUE(message_loop::runUntil([&] { return delivered; }));
    EXPECT_EQ(only, nullptr);
    runMessageLoopQuietly();
}

TEST_F(AttachmentsTest, SetValueSnapsClampsAndSkipsUnchangedValues)
{
    FloatAttachment attachment(tree(), "Input-Gain_ch0", [] {});
    auto* gain = processor().parameterViews().inputGain.channels[0];

    struct Case
    {
        float written;
        float expected;
        int hostNotifications;
    };
    const std::vector<Case> cases = {
        {12.344f, 12.34f, 1},                      // to the nearest 0.01
        {12.3449f, 12.34f, 0},                     // the same snapped value: the host hears nothing
        {12.346f, 12.35f, 1},  {100.0f, 48.0f, 1}, // clamped to the range
        {60.0f, 48.0f, 0},     {-1.0e9f, -48.0f, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.written);
        const int before = host.parameterChanges;
        attachment.setValue(c.written);
        EXPECT_NEAR(gain->get(), c.expected, 1.0e-4f);
        EXPECT_EQ(host.parameterChanges - before, c.hostNotifications);
    }
}

// Each attachment snaps and clamps by its own parameter's range: "Oversampling" has six choices.
TEST_F(AttachmentsTest, TheRangeIsTheParametersOwn)
{
    FloatAttachment order(tree(), "Oversampling", [] {});
    for (const auto& [written, expected] : {std::pair{2.6f, 3}, std::pair{9.0f, 5}, std::pair{-1.0f, 0}})
    {
        order.setValue(written);
        EXPECT_EQ(processor().parameterViews().oversampling.order->getIndex(), expected) << written;
    }
}

TEST_F(AttachmentsTest, WritesFromInsideTheOwnCallbackAreDropped)
{
    std::unique_ptr<FloatAttachment> gain;
    std::unique_ptr<BoolAttachment> midSide;
    gain = std::make_unique<FloatAttachment>(tree(), "Input-Gain_ch0", [&] {
        if (gain != nullptr)
            gain->setValue(20.0f);
    });
    midSide = std::make_unique<BoolAttachment>(tree(), "Mid-Side", [&] {
        if (midSide != nullptr)
            midSide->toggle();
    });

    set("Input-Gain_ch0", -3.0f);
    EXPECT_EQ(processor().parameterViews().inputGain.channels[0]->get(), -3.0f);
    set("Mid-Side", 1.0f);
    EXPECT_TRUE(processor().parameterViews().midSide->get());
    EXPECT_TRUE(midSide->value);
}

TEST_F(AttachmentsTest, ToggleFlipsTheSwitchInsideOneGesture)
{
    BoolAttachment midSide(tree(), "Mid-Side", [&] { ++deliveries; });
    ASSERT_FALSE(midSide.value);

    midSide.toggle();
    EXPECT_TRUE(processor().parameterViews().midSide->get());
    EXPECT_TRUE(midSide.value);
    EXPECT_EQ(deliveries, 2);
    EXPECT_EQ(host.gestureBegins, 1);
    EXPECT_EQ(host.gestureEnds, 1);
    EXPECT_EQ(host.parameterChanges, 1);

    midSide.toggle();
    EXPECT_FALSE(processor().parameterViews().midSide->get());
    EXPECT_EQ(host.gestureEnds, 2);
}

TEST_F(AttachmentsTest, UnknownIdentifierIsIgnored)
{
    FloatAttachment unknown(tree(), "No-Such-Parameter", [&] { ++deliveries; });
    EXPECT_EQ(deliveries, 0);
    unknown.setValue(3.0f);
    unknown.beginGesture();
    unknown.endGesture();
    BoolAttachment unknownSwitch(tree(), "No-Such-Switch", [&] { ++deliveries; });
    unknownSwitch.toggle();
    EXPECT_EQ(deliveries, 0);
    EXPECT_EQ(host.parameterChanges, 0);
    EXPECT_EQ(host.gestureBegins, 0);
}

TEST_F(AttachmentsTest, OversamplingBridgeSetsAllThreeOversamplersAndReportsTheLatency)
{
    auto& p = processor();
    EXPECT_EQ(p.getLatencySamples(), 0);
    EXPECT_EQ(ProcessorTestAccess::mainOversampler(p).getOrder(), 0u)
        << "built at order 1, brought to the parameter's 1x";

    for (bool linearPhase : {true, false})
        for (int order = 0; order <= 5; ++order)
        {
            SCOPED_TRACE("order " + std::to_string(order) + (linearPhase ? " linear" : " minimum") + " phase");
            set("Linear-Phase-Oversampling", linearPhase ? 1.0f : 0.0f);
            set("Oversampling", static_cast<float>(order));
            EXPECT_EQ(p.getLatencySamples(), documented_latency::samplesFor(order, linearPhase));
            for (auto* oversampler : ProcessorTestAccess::oversamplers(p))
            {
                EXPECT_EQ(oversampler->getOrder(), static_cast<std::uint32_t>(order));
                EXPECT_EQ(oversampler->isLinearPhase(), linearPhase);
            }
            EXPECT_EQ(ProcessorTestAccess::appliedOversampling(p).activeOrder, static_cast<std::uint32_t>(order));
            EXPECT_EQ(ProcessorTestAccess::appliedOversampling(p).linearPhaseMode, linearPhase);
        }
    EXPECT_TRUE(host.latencyReports().allOnMessageThread);
}

// Host automation on a real-time audio thread: the bridge's own thread applies the last value,
// with no message loop running, and reports the latency from there.
TEST_F(AttachmentsTest, RealTimeAutomationIsAppliedByTheBridgesOwnThreadWithoutTheMessageLoop)
{
    set("Linear-Phase-Oversampling", 1.0f);
    ASSERT_EQ(host.latencyReports().count, 0) << "still 1x";

    const auto automating = setFromAnotherThread(
        {{"Oversampling", 1.0f}, {"Oversampling", 2.0f}, {"Oversampling", 3.0f}, {"Oversampling", 4.0f}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!inForce(4, true) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(inForce(4, true)) << "the last value, with the message loop never run";

    const auto reports = host.latencyReports();
    EXPECT_GE(reports.count, 1);
    EXPECT_FALSE(reports.allOnMessageThread);
    EXPECT_NE(reports.lastThread, automating) << "reported from the audio thread";
}

// A host that renders offline may wait on any thread: the switch is made before the change returns.
TEST_F(AttachmentsTest, ChangesFromAnyThreadAreInForceOnReturnWhileTheHostRendersOffline)
{
    processor().setNonRealtime(true);
    set("Linear-Phase-Oversampling", 1.0f);
    const auto automating = setFromAnotherThread({{"Oversampling", 3.0f}});
    EXPECT_TRUE(inForce(3, true));
    EXPECT_EQ(host.latencyReports().lastThread, automating);

    const auto switching = setFromAnotherThread({{"Linear-Phase-Oversampling", 0.0f}});
    EXPECT_TRUE(inForce(3, false));
    EXPECT_EQ(host.latencyReports().lastThread, switching);
}

// A state restored on a thread of the host's, with no message loop and a real-time host: the
// restored setting is in force, and its latency reported, when the restore returns.
TEST_F(AttachmentsTest, AStateRestoredOnAnyThreadIsInForceWhenTheRestoreReturns)
{
    set("Linear-Phase-Oversampling", 1.0f);
    set("Oversampling", 4.0f);
    juce::MemoryBlock state;
    processor().getStateInformation(state);
    set("Linear-Phase-Oversampling", 0.0f);
    set("Oversampling", 0.0f);
    ASSERT_TRUE(inForce(0, false));

    juce::Thread::ThreadID restoring = nullptr;
    std::thread restore([&] {
        restoring = juce::Thread::getCurrentThreadId();
        processor().setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    });
    restore.join();
    EXPECT_TRUE(inForce(4, true));
    EXPECT_EQ(host.latencyReports().lastThread, restoring);
}

// The look-ahead sets the latency too, so it takes the same three ways to the blocks: at once on
// the host's main thread and on a thread restoring a state, through the bridge's own thread from
// a real-time one. Each time the blocks' delay and the reported latency change together.
TEST_F(AttachmentsTest, LookAheadReachesTheBlocksAndTheLatencyAsTheOversamplingDoes)
{
    prepare(48000.0, 256);
    auto& p = processor();
    // The latency is written under the bridge's mutex, by whichever thread made the switch.
    const auto inForceWith = [&p](int samples) {
        const auto held = ProcessorTestAccess::holdOversamplingSwitches(p);
        return ProcessorTestAccess::lookAheadInForce(p) == samples && p.getLatencySamples() == samples;
    };

    set("Look-Ahead", 5.0f);
    EXPECT_TRUE(inForceWith(240)) << "the main thread: before the change returns";
    EXPECT_TRUE(host.latencyReports().allOnMessageThread);

    const auto automating = setFromAnotherThread({{"Look-Ahead", 7.0f}, {"Look-Ahead", 10.0f}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!inForceWith(480) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(inForceWith(480)) << "the last value, with the message loop never run";
    EXPECT_NE(host.latencyReports().lastThread, automating) << "reported from the audio thread";

    juce::MemoryBlock state;
    p.getStateInformation(state);
    set("Look-Ahead", 0.0f);
    ASSERT_TRUE(inForceWith(0));
    juce::Thread::ThreadID restoring = nullptr;
    std::thread restore([&] {
        restoring = juce::Thread::getCurrentThreadId();
        p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    });
    restore.join();
    EXPECT_TRUE(inForceWith(480)) << "when the restore returns";
    EXPECT_EQ(host.latencyReports().lastThread, restoring);
}
} // namespace
