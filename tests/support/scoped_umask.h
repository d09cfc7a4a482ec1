// The process's file mode creation mask, set for a scope (POSIX only): the old mask is put back however the
// scope ends, also by a failed ASSERT_*, so that the tests after it make their files with the program's mask.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace lvxtest {

class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    const mode_t old_;
};

} // namespace lvxtest
