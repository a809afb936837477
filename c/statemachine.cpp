/*
** statemachine: states, transitions, conditions and the machine that runs one step.
*/
#include "statemachine.h"

#include <new>
#include <vector>

#include "trace.h"

// Runs one step of a state machine built from four reference-counted records. A caller creates
// states first, since a transition needs its target at creation, then attaches conditions to
// transitions, transitions to states, and a start and stop state to the machine. StateMachineRun
// walks the start state's transitions, hands each test the state's data and the collected
// condition data, and lets the first one that fires run its action. Destroying the machine drops
// its states, and each freed state drops its transitions, which drop their conditions and targets
// in turn. The counts are plain integers, so callers on several threads must do their own locking.
static const char kSource[] = "c/statemachine";

struct _STATE_MACHINE {
    int32_t references = 1;
    LOGSRC *source = nullptr;
    STATE *start = nullptr;
    STATE *stop = nullptr;
    STATE *current = nullptr; /* not held */
};

struct _STATE {
    int32_t references = 1;
    HSTRING name = nullptr;
    void *data = nullptr;
    FNDESTROY destroyData = nullptr;
    std::vector<TRANSITION *> transitions;
};

struct _TRANSITION {
    int32_t references = 1;
    HSTRING name = nullptr;
    // TransitionCreate refuses a null test, action or target, so StateMachineRun and
    // TransitionDestroy use these three without checking them.
    FNTRANSITION_TEST test = nullptr;
    FNTRANSITION_ACTION action = nullptr;
    STATE *target = nullptr;
    std::vector<CONDITION *> conditions;
    // Runs parallel to conditions: entry i is the data pointer of conditions[i], copied at
    // registration. Tests thus receive a flat array and never see the CONDITION records.
    DYNAMIC_ARRAY conditionData = {}; /* void * entries, not owned */
};

struct _CONDITION {
    int32_t references = 1;
    HSTRING name = nullptr;
    void *data = nullptr;
    FNDESTROY destroyData = nullptr;
};

namespace {

/* A step of a tear-down that goes on: a failure is traced at line, the first one kept. */
void keepFirst(RC &first, RC rc, int line)
{
    if (rc == RC_SUCCESS)
        return;
    // The caller passes its own __LINE__, so the trace names the tear-down step that failed and
    // not this helper.
    TraceFailure(kSource, line, rc);
    if (first == RC_SUCCESS)
        first = rc;
}

/* A reference to name, or none. */
RC referenceName(HSTRING *held, HSTRING name)
{
    *held = nullptr;
    return name ? StringCreateReference(held, name) : RC_SUCCESS;
}

/* Hands the data to its destroy callback and drops the name: the common end of states and
** conditions. */
RC releaseDataAndName(void *data, FNDESTROY destroyData, HSTRING name)
{
    RC first = RC_SUCCESS;
    // A null callback means the data is left alone. A failing callback does not stop the name from
    // being released.
    if (destroyData)
        keepFirst(first, destroyData(data), __LINE__);
    if (name)
        keepFirst(first, StringDestroy(name), __LINE__);
    return first;
}

/* A new state or condition holding data and a reference to name. */
template <typename Record>
RC createWithData(Record **record, void *data, FNDESTROY destroyData, HSTRING name)
{
    if (!record)
        return TRACE_RC(RC_INVALID_PARAMETER);
    auto *made = new (std::nothrow) Record;
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    RC rc = referenceName(&made->name, name);
    // The data is not yet stored in the record, so on failure it stays with the caller and its
    // destroy callback is not run. A plain delete is enough because no name reference was
    // obtained.
    if (rc != RC_SUCCESS) {
        delete made;
        return TRACE_RC(rc);
    }
    made->data = data;
    made->destroyData = destroyData;
    *record = made;
    return RC_SUCCESS;
}

// Works for each record type with a references count. The new handle is the same pointer as the
// old one, so every successful call must be matched by one destroy call.
template <typename Record> RC addReference(Record **reference, Record *record)
{
    if (!reference || !record)
        return TRACE_RC(RC_INVALID_PARAMETER);
    ++record->references;
    *reference = record;
    return RC_SUCCESS;
}

/* A destroy callback: the record's destroy operation, its failure traced. */
template <typename Record, RC (*destroy)(Record *)> RC destroyTraced(void *record)
{
    RC rc = destroy(static_cast<Record *>(record));
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

/* Stores state in *slot with a new reference after dropping the old one. */
RC replaceState(STATE **slot, STATE *state)
{
    if (*slot) {
        RC rc = StateDestroy(*slot);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        *slot = nullptr;
    }
    // The slot takes a reference of its own, so the caller still has to drop the one it came with.
    if (state)
        ++state->references;
    *slot = state;
    return RC_SUCCESS;
}

// Needs a machine with a start state, which StateMachineRun has checked before calling. An unnamed
// state is logged as ''. A failure to log is traced but not returned, so it does not change the
// result of the run.
void logNoTransition(STATE_MACHINE *machine)
{
    const char *name = machine->start->name ? StringGetNativeString(machine->start->name) : "";
    RC rc = LogSrcMessage(machine->source, 0, nullptr, "STA", 1000, SEVERITY_FATAL,
                          "No transition from state '%s'", name ? name : "");
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

} // namespace

RC StateMachineCreate(STATE_MACHINE **machine, LOGSRC *source)
{
    if (!machine || !source)
        return TRACE_RC(RC_INVALID_PARAMETER);
    auto *made = new (std::nothrow) STATE_MACHINE;
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    RC rc = LogSrcCreateReference(&made->source, source);
    // Only the record itself exists at this point, so it is deleted directly; StateMachineDestroy
    // would also try to drop a log source that was never referenced.
    if (rc != RC_SUCCESS) {
        delete made;
        return TRACE_RC(rc);
    }
    *machine = made;
    return RC_SUCCESS;
}

RC StateMachineDestroy(STATE_MACHINE *machine)
{
    if (!machine)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (--machine->references > 0)
        return RC_SUCCESS;
    RC first = RC_SUCCESS;
    // A state registered as both start and stop was counted once for each slot, so it is rightly
    // dropped twice here. Empty slots are skipped, because StateDestroy reports null as an error.
    for (STATE *state : {machine->start, machine->stop})
        if (state)
            keepFirst(first, StateDestroy(state), __LINE__);
    keepFirst(first, LogSrcDestroy(machine->source), __LINE__);
    delete machine;
    return first;
}

// Lets a machine be the data of another record: passed as destroyData to StateCreate, for example,
// it drops the machine when that state is freed. The other destroy callbacks serve the same
// purpose for their types.
RC StateMachineDestroyCallback(void *machine)
{
    return destroyTraced<STATE_MACHINE, StateMachineDestroy>(machine);
}

RC StateMachineRegisterStartState(STATE_MACHINE *machine, STATE *state)
{
    if (!machine)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = replaceState(&machine->start, state);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC StateMachineRegisterStopState(STATE_MACHINE *machine, STATE *state)
{
    if (!machine)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = replaceState(&machine->stop, state);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC StateMachineRun(STATE_MACHINE *machine)
{
    if (!machine)
        return TRACE_RC(RC_INVALID_PARAMETER);
    STATE *start = machine->start;
    // Compares pointers, not names. A machine with neither state registered also ends here with
    // success, since null equals null; the check for a missing start state below therefore only
    // catches a machine that has a stop state.
    if (start == machine->stop)
        return RC_SUCCESS;
    if (!start)
        return TRACE_RC(RC_INVALID_CONTEXT);
    for (TRANSITION *transition : start->transitions) {
        bool fire = false;
        RC rc = transition->test(start->data, &transition->conditionData, &fire);
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            // A failing test normally just passes the turn to the next transition. If it also set
            // fire, the action is called with a null target and its result becomes the result of
            // the run, while the test's own error is only traced. With a test returning an error
            // and fire true, and an action returning RC_SUCCESS, the run returns RC_SUCCESS and
            // current is null.
            if (!fire)
                continue;
            rc = transition->action(start->data, nullptr);
            machine->current = nullptr;
            return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
        }
        if (!fire)
            continue;
        // The action runs before current is changed, so a failing action leaves the machine where
        // it was. Later transitions are not tested after one has fired, so registration order is
        // their priority.
        rc = transition->action(start->data, transition->target);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        machine->current = transition->target;
        return RC_SUCCESS;
    }
    // The caller gets success here as well, so the log message is the sign that no transition
    // fired.
    logNoTransition(machine);
    return RC_SUCCESS;
}

RC StateCreate(STATE **state, void *data, FNDESTROY destroyData, HSTRING name)
{
    RC rc = createWithData(state, data, destroyData, name);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC StateCreateReference(STATE **reference, STATE *state) { return addReference(reference, state); }

RC StateDestroy(STATE *state)
{
    if (!state)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (--state->references > 0)
        return RC_SUCCESS;
    RC first = RC_SUCCESS;
    // Each registered transition gives up the one reference that StateRegisterTransition took
    // over. That may free the transition and drop its target state, so this call can reach
    // StateDestroy again for other states.
    for (TRANSITION *transition : state->transitions)
        keepFirst(first, TransitionDestroy(transition), __LINE__);
    keepFirst(first, releaseDataAndName(state->data, state->destroyData, state->name), __LINE__);
    delete state;
    return first != RC_SUCCESS ? TRACE_RC(first) : RC_SUCCESS;
}

RC StateDestroyCallback(void *state)
{
    return destroyTraced<STATE, StateDestroy>(state);
}

RC StateRegisterTransition(STATE *state, TRANSITION *transition)
{
    if (!state || !transition)
        return TRACE_RC(RC_INVALID_PARAMETER);
    try {
        // The count is not raised, because the caller's reference moves into the list. Registering
        // one transition with two states therefore needs a second reference from
        // TransitionCreateReference.
        state->transitions.push_back(transition);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

RC TransitionCreate(TRANSITION **transition, FNTRANSITION_TEST test, FNTRANSITION_ACTION action,
                    STATE *target, HSTRING name)
{
    if (!transition || !test || !action || !target)
        return TRACE_RC(RC_INVALID_PARAMETER);
    auto *made = new (std::nothrow) TRANSITION;
    if (!made)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    RC rc = referenceName(&made->name, name);
    // Neither the condition array nor the target's count has been touched yet, so deleting the
    // record undoes everything.
    if (rc != RC_SUCCESS) {
        delete made;
        return TRACE_RC(rc);
    }
    DynamicArrayInit(&made->conditionData, sizeof(void *));
    made->test = test;
    made->action = action;
    made->target = target;
    // Counted after the last step that can fail, so no error path has to give the target back.
    ++target->references;
    *transition = made;
    return RC_SUCCESS;
}

RC TransitionCreateReference(TRANSITION **reference, TRANSITION *transition)
{
    return addReference(reference, transition);
}

RC TransitionDestroy(TRANSITION *transition)
{
    if (!transition)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (--transition->references > 0)
        return RC_SUCCESS;
    RC first = RC_SUCCESS;
    if (transition->name)
        keepFirst(first, StringDestroy(transition->name), __LINE__);
    DynamicArrayFree(&transition->conditionData);
    for (CONDITION *condition : transition->conditions)
        keepFirst(first, ConditionDestroy(condition), __LINE__);
    // May free the target and, through its transitions, further states. The transition itself is
    // deleted afterwards, as target is read from it here.
    keepFirst(first, StateDestroy(transition->target), __LINE__);
    delete transition;
    return first;
}

RC TransitionDestroyCallback(void *transition)
{
    return destroyTraced<TRANSITION, TransitionDestroy>(transition);
}

RC TransitionRegisterCondition(TRANSITION *transition, CONDITION *condition)
{
    if (!transition || !condition)
        return TRACE_RC(RC_INVALID_PARAMETER);
    try {
        // Room for the condition is reserved before the data entry is added, so the push_back
        // below cannot fail. Without this, running out of memory between the two steps would leave
        // the test a data entry with no owning condition.
        transition->conditions.reserve(transition->conditions.size() + 1);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    void *added = nullptr;
    RC rc = DynamicArrayAdd(&transition->conditionData, 1, &added);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *static_cast<void **>(added) = condition->data;
    // Takes over the caller's reference without raising the count; TransitionDestroy drops it once
    // per list entry.
    transition->conditions.push_back(condition);
    return RC_SUCCESS;
}

RC ConditionCreate(CONDITION **condition, void *data, FNDESTROY destroyData, HSTRING name)
{
    RC rc = createWithData(condition, data, destroyData, name);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC ConditionCreateReference(CONDITION **reference, CONDITION *condition)
{
    return addReference(reference, condition);
}

RC ConditionDestroy(CONDITION *condition)
{
    if (!condition)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (--condition->references > 0)
        return RC_SUCCESS;
    // The data pointer also sits in the array of a transition that holds this condition. That
    // transition's reference keeps the count above zero, so the data is not handed back while its
    // tests can still receive it.
    RC rc = releaseDataAndName(condition->data, condition->destroyData, condition->name);
    delete condition;
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC ConditionDestroyCallback(void *condition)
{
    return destroyTraced<CONDITION, ConditionDestroy>(condition);
}
