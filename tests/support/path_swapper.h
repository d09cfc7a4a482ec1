// A path that keeps changing its kind under a reader (POSIX only): a thread puts, over and over, a regular
// file holding given bytes and then a FIFO no one writes to in its place, each by renaming a new link to it
// over the path, so a reader that checks the path's type and then opens it meets the pipe between the two
// sooner or later.
#pragma once

#include "tests/support/watchdog.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace lvxtest {

class PathSwapper {
  public:
    // `target` holds the file when the constructor returns; the swapping runs until the destructor.
    PathSwapper(std::filesystem::path target, const std::string& fileBytes)
        : target_(std::move(target)), file_(target_.string() + ".file"), fifo_(target_.string() + ".fifo"),
          next_(target_.string() + ".next") {
        {
            std::ofstream out(file_, std::ios::binary | std::ios::trunc);
            out.write(fileBytes.data(), static_cast<std::streamsize>(fileBytes.size()));
        }
        ::mkfifo(fifo_.c_str(), 0600);
        put(file_);
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                put(fifo_);
                put(file_);
            }
        });
    }
    ~PathSwapper() {
        stop_.store(true);
        Join(thread_, "the file and pipe swapper to end");
        std::error_code ec;
        for (const auto& p : {target_, file_, fifo_, next_})
            std::filesystem::remove(p, ec);
    }
    PathSwapper(const PathSwapper&) = delete;
    PathSwapper& operator=(const PathSwapper&) = delete;

  private:
    // Another name for `what`, renamed over the target: the target always names one or the other.
    void put(const std::filesystem::path& what) {
        ::link(what.c_str(), next_.c_str());
        std::rename(next_.c_str(), target_.c_str());
    }

    std::filesystem::path target_, file_, fifo_, next_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace lvxtest
