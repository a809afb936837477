// State machine: which transition fires, what the action receives, the one logged message,
// failing tests and actions, and the references that keep states alive.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ownedstring.h"
#include "statemachine.h"
#include "tracecapture.h"

namespace {

// A log source whose messages are kept as "TAG number severity: text".
class CapturedLog {
public:
    // The destination is created with this object as its context, so the object must stay at one
    // address until the destructor. The source is attached last, when the log already has its
    // destination, so a message sent through it has somewhere to go.
    CapturedLog()
    {
        EXPECT_EQ(LogCreate(&m_log), 0);
        EXPECT_EQ(LogSetSeverityMask(m_log, LOG_MASK_SEVERITIES), 0);
        EXPECT_EQ(LogDestCreate(&m_dest, 0, &kFunctions, this), 0);
        EXPECT_EQ(LogAttachDest(m_log, m_dest), 0);
        EXPECT_EQ(LogSrcCreate(&source), 0);
        EXPECT_EQ(LogAttachSrc(m_log, source), 0);
    }
    // Undoes the set-up from the source back to the log. Whatever logs through source has to be
    // gone before this runs; Machine sees to that by destroying its machine in its own destructor
    // body, ahead of its members.
    ~CapturedLog()
    {
        LogSrcDestroy(source);
        LogDestDestroy(m_dest);
        LogDestroy(m_log);
    }
    // A copy would hold the same three handles and destroy them a second time, while the
    // destination would go on writing to the first object.
    CapturedLog(const CapturedLog &) = delete;
    CapturedLog &operator=(const CapturedLog &) = delete;

    LOGSRC *source = nullptr;
    std::vector<std::string> messages;

private:
    // The record is the context itself, here the CapturedLog given to LogDestCreate. No memory is
    // allocated for it, and write can cast it straight back.
    static RC create(void **record, void *context)
    {
        *record = context;
        return 0;
    }
    static RC write(void *record, const LOG_POS *, const char *tag, const char *text,
                    LOG_SEVERITY severity, int number, bool)
    {
        // Tag "STA", number 1000 and severity 1 with their text become "STA 1000 1: No transition
        // from state 's'", the form kNoTransition expects. A change of this layout must be made
        // there too.
        static_cast<CapturedLog *>(record)->messages.push_back(
            std::string(tag) + " " + std::to_string(number) + " " + std::to_string(severity) +
            ": " + text);
        return 0;
    }
    static constexpr LOGDEST_FUNCTIONS kFunctions = {create, nullptr, write, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr};
    LOG *m_log = nullptr;
    LOGDEST *m_dest = nullptr;
};

// The data of every state and condition: what happened to it goes to the shared journal.
struct Journal {
    std::vector<std::string> events;
};
struct Tag {
    // Null in the case tables, since no journal exists yet when they are built. Machine fills it
    // in before the Tag is handed to a condition, because the callbacks use it without a check.
    Journal *journal;
    std::string name;
    bool fire = false;    // as a transition's test: what it answers
    RC testRc = 0;
    // Read from the Tag of the state that is left, not from a condition's Tag, so a test sets it
    // on s.
    RC actionRc = 0;
};

// Records the release and frees nothing: the Tags belong to the test. Both the Tag and its journal
// must therefore outlive each handle created with this function.
RC destroyTag(void *data)
{
    auto *tag = static_cast<Tag *>(data);
    tag->journal->events.push_back("free " + tag->name);
    return 0;
}

// The test reads the first condition's Tag; its own state's Tag records the call.
RC testByCondition(void *stateData, const DYNAMIC_ARRAY *conditions, bool *fire)
{
    auto *state = static_cast<Tag *>(stateData);
    // The array holds the conditions' data pointers. Entry 0 is read without looking at the count,
    // so a transition using this test needs at least one condition; Machine registers exactly one.
    auto *condition = static_cast<Tag *>(static_cast<void **>(conditions->pEntries)[0]);
    state->journal->events.push_back("test " + condition->name);
    *fire = condition->fire;
    // fire is written before this return, so a test can fail and ask to fire at the same time. The
    // two failing_test cases differ in just that combination.
    return condition->testRc;
}

RC actionRecord(void *stateData, STATE *target)
{
    auto *state = static_cast<Tag *>(stateData);
    // The null check turns the target argument into an event, which lets a case see whether the
    // action was told where the machine is going.
    state->journal->events.push_back(std::string("act ") + (target ? "target" : "none"));
    return state->actionRc;
}

// A machine from state "s" with one transition per condition Tag, all to state "t".
class Machine {
public:
    // The Tags are moved into the member first and their addresses handed out afterwards.
    // conditions must not grow or be reassigned later, as that would leave the engine with
    // pointers to old elements.
    explicit Machine(std::vector<Tag> conditionTags)
        : conditions(std::move(conditionTags)), s{&journal, "s"}, t{&journal, "t"}
    {
        OwnedString sName("s"), tName("t");
        EXPECT_EQ(StateCreate(&start, &s, destroyTag, sName.get()), 0);
        EXPECT_EQ(StateCreate(&target, &t, destroyTag, tName.get()), 0);
        for (Tag &tag : conditions) {
            tag.journal = &journal;
            TRANSITION *transition = nullptr;
            CONDITION *condition = nullptr;
            OwnedString name(tag.name);
            EXPECT_EQ(TransitionCreate(&transition, testByCondition, actionRecord, target,
                                       name.get()),
                      0);
            EXPECT_EQ(ConditionCreate(&condition, &tag, destroyTag, name.get()), 0);
            EXPECT_EQ(TransitionRegisterCondition(transition, condition), 0);
            // The order of this loop is the order in which the tests are asked. For Tags a and b
            // that both fire, the journal holds "test a" and no "test b".
            EXPECT_EQ(StateRegisterTransition(start, transition), 0);
        }
        EXPECT_EQ(StateMachineCreate(&machine, log.source), 0);
        EXPECT_EQ(StateMachineRegisterStartState(machine, start), 0);
    }
    ~Machine()
    {
        // Gives back the references that came with creating the states. Transitions and conditions
        // are not destroyed here, because registering them hands them to their holder and they go
        // with the start state. The "free" events arise in this body, while the journal and the
        // Tags, as members, are still alive.
        EXPECT_EQ(StateDestroy(start), 0);
        EXPECT_EQ(StateDestroy(target), 0);
        EXPECT_EQ(StateMachineDestroy(machine), 0);
    }

    Journal journal;
    std::vector<Tag> conditions;
    Tag s, t;
    CapturedLog log;
    STATE *start = nullptr;
    STATE *target = nullptr;
    STATE_MACHINE *machine = nullptr;
};

using Strings = std::vector<std::string>;
// The name in quotes is the one given to the start state through sName, and the front part is the
// layout made by CapturedLog::write.
const char kNoTransition[] = "STA 1000 1: No transition from state 's'";

struct RunCase {
    const char *name;
    std::vector<Tag> conditions;
    RC rc;
    Strings events;
    Strings messages;
};

// A fired transition leads to t, which has no transitions, and no stop state is set; still those
// rows expect no message. A failing test with fire unset counts as not firing, so b gets its turn.
// With fire set, the search ends at a, the action receives a null target, and the run itself still
// returns 0.
const RunCase kRunCases[] = {
    {"no_transitions", {}, 0, {}, {kNoTransition}},
    {"none_fires", {{nullptr, "a"}, {nullptr, "b"}}, 0, {"test a", "test b"}, {kNoTransition}},
    {"first_registered_wins",
     {{nullptr, "a", true}, {nullptr, "b", true}}, 0, {"test a", "act target"}, {}},
    {"later_one_fires", {{nullptr, "a"}, {nullptr, "b", true}}, 0,
     {"test a", "test b", "act target"}, {}},
    {"failing_test_without_fire_moves_on",
     {{nullptr, "a", false, RC_NOT_FOUND}, {nullptr, "b", true}}, 0,
     {"test a", "test b", "act target"}, {}},
    {"failing_test_with_fire_acts_without_target",
     {{nullptr, "a", true, RC_NOT_FOUND}, {nullptr, "b", true}}, 0, {"test a", "act none"}, {}},
};

class StateMachineRunCase : public testing::TestWithParam<RunCase> {};

TEST_P(StateMachineRunCase, FiresTheFirstTransitionWhoseTestSaysSo)
{
    const RunCase &c = GetParam();
    TraceCapture trace;
    Machine m(c.conditions);
    EXPECT_EQ(StateMachineRun(m.machine), c.rc);
    // Compared while m is alive: its destructor adds "free" entries to the same journal.
    EXPECT_EQ(m.journal.events, c.events);
    EXPECT_EQ(m.log.messages, c.messages);
}

INSTANTIATE_TEST_SUITE_P(StateMachine, StateMachineRunCase, testing::ValuesIn(kRunCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(StateMachine, StartEqualToStopDoesNothing)
{
    Machine m({{nullptr, "a", true}});
    // Condition a would fire if asked, so an empty journal shows that the run ends before the
    // first test.
    ASSERT_EQ(StateMachineRegisterStopState(m.machine, m.start), 0);
    EXPECT_EQ(StateMachineRun(m.machine), 0);
    EXPECT_TRUE(m.journal.events.empty());
    EXPECT_TRUE(m.log.messages.empty());
}

TEST(StateMachine, EachRunStartsFromTheStartState)
{
    Machine m({{nullptr, "a", true}});
    EXPECT_EQ(StateMachineRun(m.machine), 0);
    EXPECT_EQ(StateMachineRun(m.machine), 0);
    // The second "test a" can only come from s, since t has no transitions. A run that went on
    // from where the last one ended would leave just two events.
    EXPECT_EQ(m.journal.events, (Strings{"test a", "act target", "test a", "act target"}));
}

TEST(StateMachine, FailingActionIsTracedAndReturned)
{
    TraceCapture trace;
    Machine m({{nullptr, "a", true}});
    // The engine holds the address of m.s, so a value set after construction is what actionRecord
    // returns.
    m.s.actionRc = RC_INCONSISTENT_STATE;
    EXPECT_EQ(StateMachineRun(m.machine), RC_INCONSISTENT_STATE);
    EXPECT_TRUE(trace.contains("Encountered error 'Inconsistent state' ('14')"));
}

TEST(StateMachine, StatesLiveUntilTheirLastHolderLetsGo)
{
    Journal journal;
    // The handles are made by hand because Machine keeps its own references to both states until
    // it is destroyed, whereas here they are given up before the run.
    Tag s{&journal, "s"}, t{&journal, "t"}, c{&journal, "c", true};
    CapturedLog log;
    STATE *start = nullptr, *target = nullptr;
    TRANSITION *transition = nullptr;
    CONDITION *condition = nullptr;
    STATE_MACHINE *machine = nullptr;
    ASSERT_EQ(StateCreate(&start, &s, destroyTag, nullptr), 0);
    ASSERT_EQ(StateCreate(&target, &t, destroyTag, nullptr), 0);
    ASSERT_EQ(TransitionCreate(&transition, testByCondition, actionRecord, target, nullptr), 0);
    ASSERT_EQ(ConditionCreate(&condition, &c, destroyTag, nullptr), 0);
    ASSERT_EQ(TransitionRegisterCondition(transition, condition), 0);
    ASSERT_EQ(StateRegisterTransition(start, transition), 0);
    ASSERT_EQ(StateMachineCreate(&machine, log.source), 0);
    ASSERT_EQ(StateMachineRegisterStartState(machine, start), 0);
    ASSERT_EQ(StateMachineRegisterStopState(machine, target), 0);
    EXPECT_EQ(StateDestroy(start), 0);
    EXPECT_EQ(StateDestroy(target), 0);
    EXPECT_TRUE(journal.events.empty()); // the machine and the transition still hold them
    EXPECT_EQ(StateMachineRun(machine), 0);
    // Replacing the start state frees it, its transition and condition; the target stays
    // while the machine holds it as the stop state.
    EXPECT_EQ(StateMachineRegisterStartState(machine, nullptr), 0);
    // The condition's data is released before that of the state owning it. "free t" is absent
    // although the transition holding the target is gone, because the stop state is a second
    // reference.
    EXPECT_EQ(journal.events, (Strings{"test c", "act target", "free c", "free s"}));
    EXPECT_EQ(StateMachineDestroy(machine), 0);
    EXPECT_EQ(journal.events.back(), "free t");
}

TEST(StateMachine, RefusesMissingPieces)
{
    TraceCapture trace;
    STATE_MACHINE *machine = nullptr;
    TRANSITION *transition = nullptr;
    EXPECT_EQ(StateMachineCreate(&machine, nullptr), RC_INVALID_PARAMETER);
    EXPECT_EQ(StateMachineRun(nullptr), RC_INVALID_PARAMETER);
    // The missing piece is the target. A transition cannot be made without one, even though its
    // action may later be passed null when a test fails.
    EXPECT_EQ(TransitionCreate(&transition, testByCondition, actionRecord, nullptr, nullptr),
              RC_INVALID_PARAMETER);
    EXPECT_EQ(StateRegisterTransition(nullptr, nullptr), RC_INVALID_PARAMETER);
}

} // namespace
