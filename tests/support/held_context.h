// A helper's active context and turn as a thread holding the contexts' lock reads them: for tests that look
// at a helper (or a camera's helper) between their calls.
#pragma once

#include "pipeline/helper/pl_helper.h"

namespace lvxtest {

inline PLContextBase* HeldActiveContext(const PLHlperBase* helper) {
    const PLHlperBase::ContextGuard held(helper);
    return helper->ActiveContext();
}

inline bool HeldRotated90(const PLHlperBase* helper) {
    const PLHlperBase::ContextGuard held(helper);
    return helper->IsRotated90();
}

} // namespace lvxtest
