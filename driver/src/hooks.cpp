/*
 * Gives every card kind the same table of null hooks.
 */
#include "internal.h"

namespace portvx::detail {

const ModelHooks& hooksFor(bench::CardKind kind) {
    // Static, so the returned reference outlives the call.
    static const ModelHooks kNone{};
    (void)kind;
    return kNone;
}

}  // namespace portvx::detail
