// The test seams of the settings-file writes (platform/files.h), each set for a scope: removed however the
// scope ends, also when an assertion ends the test early.
#pragma once

#include "platform/files.h"
#include "platform/text.h"

#include <cstddef>
#include <cstdint>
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

// Writes of files fail once they reach `bytes` bytes of the file, as on a full disk
// (plat::setFileWriteLimitOverride).
class FileWriteLimit {
  public:
    explicit FileWriteLimit(std::size_t bytes) { plat::setFileWriteLimitOverride(bytes); }
    ~FileWriteLimit() { plat::setFileWriteLimitOverride(SIZE_MAX); }
    FileWriteLimit(const FileWriteLimit&) = delete;
    FileWriteLimit& operator=(const FileWriteLimit&) = delete;
};

// `hook` sees each moment of the writes at which another program may meet the files (plat::setFileStepHook).
class FileStepHook {
  public:
    explicit FileStepHook(std::function<void(plat::FileStep, const plat::wstring16&)> hook) {
        plat::setFileStepHook(std::move(hook));
    }
    ~FileStepHook() { plat::setFileStepHook({}); }
    FileStepHook(const FileStepHook&) = delete;
    FileStepHook& operator=(const FileStepHook&) = delete;
};

// The file system reserves no blocks, as ext2 or Wine (plat::setReserveUnsupportedOverride).
class ReserveUnsupported {
  public:
    ReserveUnsupported() { plat::setReserveUnsupportedOverride(true); }
    ~ReserveUnsupported() { plat::setReserveUnsupportedOverride(false); }
    ReserveUnsupported(const ReserveUnsupported&) = delete;
    ReserveUnsupported& operator=(const ReserveUnsupported&) = delete;
};

} // namespace lvxtest
