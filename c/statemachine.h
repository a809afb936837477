/*
** statemachine: states with opaque data, transitions guarded by a test and carried out by an
** action, and conditions whose data the tests receive.
**
** All four records are reference-counted (1 at creation; each create-reference adds one,
** each destroy drops one and frees with the last). A machine holds one reference to its log
** source, its start state and its stop state; its current state (where the last run went)
** is not held. A state owns the transitions registered with it, a transition its conditions
** and one reference to its target state; names are held by reference. The data of states
** and conditions belong to the caller and go to the data-destroy callback when their record
** is freed. Each run starts from the start state. No lock; failures are traced from
** "c/statemachine", and the one logged message is "No transition from state '%s'".
*/
#pragma once
#include <stdbool.h>

#include "dynarray.h"
#include "error.h"
#include "log.h"
#include "memory.h"
#include "strutil.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _STATE_MACHINE STATE_MACHINE; /* opaque; defined in statemachine.cpp */
typedef struct _STATE STATE;
typedef struct _TRANSITION TRANSITION;
typedef struct _CONDITION CONDITION;

/* Decides whether the transition fires: the start state's data, the data of the transition's
** conditions (void * entries, in registration order) and *fire, false on entry. */
typedef RC (*FNTRANSITION_TEST)(void *stateData, const DYNAMIC_ARRAY *conditionData,
                                bool *fire);
/* Carries the transition out: the start state's data and the target (null after a failed
** test that still set fire). */
typedef RC (*FNTRANSITION_ACTION)(void *stateData, STATE *target);

/* A new machine with one reference and a reference to source, no start, stop or current
** state. RC_INVALID_PARAMETER (traced) without source; RC_OUT_OF_MEMORY (traced). */
RC StateMachineCreate(STATE_MACHINE **machine, LOGSRC *source);
/* Drops a reference; the last drops the start state, then the stop state, then the log
** source, and frees the machine. The first failing drop is returned. RC_INVALID_PARAMETER
** (traced) for null. */
RC StateMachineDestroy(STATE_MACHINE *machine);
/* StateMachineDestroy as an FNDESTROY callback; a failure is traced. */
RC StateMachineDestroyCallback(void *machine);
/* Drops the previous start (or stop) state (its failure is returned, nothing stored) and
** keeps a reference to state (none leaves none). */
RC StateMachineRegisterStartState(STATE_MACHINE *machine, STATE *state);
RC StateMachineRegisterStopState(STATE_MACHINE *machine, STATE *state);
/* One step from the start state. When the start state is the stop state nothing happens.
** Otherwise the start state's transitions are tested in registration order; the first that
** fires runs its action, and on success its target becomes the current state. A failing
** test is traced and the next transition is tested, unless it set fire: then the action runs
** without a target and the current state becomes none. A failing action is traced and
** returned (current state unchanged). When none fires, "No transition from state '%s'" (tag
** "STA", 1000, fatal) goes to the log source and the run succeeds. A machine with a stop
** state but no start state: RC_INVALID_CONTEXT (traced). */
RC StateMachineRun(STATE_MACHINE *machine);

/* A new state with one reference, a reference to name, no transitions. destroyData (may be
** null) receives data when the state is freed. RC_OUT_OF_MEMORY (traced). */
RC StateCreate(STATE **state, void *data, FNDESTROY destroyData, HSTRING name);
RC StateCreateReference(STATE **reference, STATE *state);
/* Drops a reference; the last destroys the transitions, then hands the data to its destroy
** callback, then releases the name. The first failure is returned after the rest is done. */
RC StateDestroy(STATE *state);
RC StateDestroyCallback(void *state);
/* Appends transition; the caller's reference passes to the state. RC_OUT_OF_MEMORY (traced)
** leaves the reference with the caller. */
RC StateRegisterTransition(STATE *state, TRANSITION *transition);

/* A new transition with one reference, references to target and name. RC_INVALID_PARAMETER
** (traced) without test, action or target; RC_OUT_OF_MEMORY (traced). */
RC TransitionCreate(TRANSITION **transition, FNTRANSITION_TEST test, FNTRANSITION_ACTION action,
                    STATE *target, HSTRING name);
RC TransitionCreateReference(TRANSITION **reference, TRANSITION *transition);
/* Drops a reference; the last releases the name, empties the condition data, destroys the
** conditions and drops the target. The first failure is returned after the rest is done. */
RC TransitionDestroy(TRANSITION *transition);
RC TransitionDestroyCallback(void *transition);
/* Appends the condition's data to the data the test receives and the condition to the
** transition; the caller's reference passes to the transition. RC_OUT_OF_MEMORY (traced)
** leaves both lists and the reference as they were. */
RC TransitionRegisterCondition(TRANSITION *transition, CONDITION *condition);

/* A new condition with one reference and a reference to name; destroyData (may be null)
** receives data when the condition is freed. RC_OUT_OF_MEMORY (traced). */
RC ConditionCreate(CONDITION **condition, void *data, FNDESTROY destroyData, HSTRING name);
RC ConditionCreateReference(CONDITION **reference, CONDITION *condition);
/* Drops a reference; the last hands the data to its destroy callback, then releases the
** name. The first failure is returned. */
RC ConditionDestroy(CONDITION *condition);
RC ConditionDestroyCallback(void *condition);

#ifdef __cplusplus
}
#endif
