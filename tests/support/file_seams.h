// The test seams of the settings-file writes (platform/files.h), each set for a scope: removed however the
// scope ends, also when an assertion ends the test early.
#pragma once

#include "platform/files.h"
#include "platform/text.h"

#include <functional>
#include <utility>

namespace lvxtest {

// `hook` sees each new file the writes make, the moment it is made (plat::setNewFileHook).
class NewFileHook {
  public:
    explicit NewFileHook(std::function<void(const plat::wstring16&)> hook) {
        plat::setNewFileHook(std::move(hook));
    }
    ~NewFileHook() { plat::setNewFileHook({}); }
    NewFileHook(const NewFileHook&) = delete;
    NewFileHook& operator=(const NewFileHook&) = delete;
};

// The new files of the writes cannot be made, as on a full disk or in a folder that takes no new file from
// the user (plat::setNewFileFailureOverride).
class NewFileFailure {
  public:
    explicit NewFileFailure(plat::NewFileFailure failure) { plat::setNewFileFailureOverride(failure); }
    ~NewFileFailure() { plat::setNewFileFailureOverride(plat::NewFileFailure::None); }
    NewFileFailure(const NewFileFailure&) = delete;
    NewFileFailure& operator=(const NewFileFailure&) = delete;
};

} // namespace lvxtest
