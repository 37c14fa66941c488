#pragma once
// Work on a list done ahead on a few threads and taken strictly in list
// order by one consumer: item i is made by `make(i)` on any worker, at most
// `ahead` items past the last one taken, and take(i) waits for it. With no
// thread to be had, take() makes the item on the caller's thread. An
// exception thrown by `make(i)` on a worker reaches the caller from take(i),
// as it would had the caller made the item itself.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace nb {

template <class T>
class OrderedPool {
public:
    OrderedPool(std::size_t count, std::size_t threads, std::size_t ahead, std::function<T(std::size_t)> make)
        : make_(std::move(make)), items_(count), failures_(count), ahead_(std::max<std::size_t>(1, ahead)) {
        threads = std::min(threads, count);
        workers_.reserve(threads);
        for (std::size_t t = 0; t < threads; ++t) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }

    ~OrderedPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (auto& w : workers_) w.join();
    }

    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    // Item i once made; items are taken in order, each once.
    T take(std::size_t i) {
        if (workers_.empty()) return make_(i);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return items_[i].has_value() || failures_[i]; });
        std::optional<T> out = std::move(items_[i]);
        std::exception_ptr failure = std::exchange(failures_[i], nullptr);
        items_[i].reset();
        taken_ = i + 1;
        lock.unlock();
        changed_.notify_all();
        if (failure) std::rethrow_exception(failure);
        return std::move(*out);
    }

private:
    void work() {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || next_ >= items_.size() || next_ < taken_ + ahead_; });
                if (stop_ || next_ >= items_.size()) return;
                i = next_++;
            }
            // An exception leaving a thread would end the program: it goes
            // to whoever takes the item.
            std::optional<T> made;
            std::exception_ptr failure;
            try {
                made.emplace(make_(i));
            } catch (...) {
                failure = std::current_exception();
            }
            {
                // Handed over whole under the lock: a reference kept here
                // would be dropped after the taker's, freeing the exception
                // on this thread with no order against the taker's reads.
                std::lock_guard<std::mutex> lock(mutex_);
                if (made) items_[i].emplace(std::move(*made));
                failures_[i] = std::move(failure);
            }
            changed_.notify_all();
        }
    }

    std::function<T(std::size_t)> make_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<T>> items_;
    std::vector<std::exception_ptr> failures_;
    const std::size_t ahead_;
    std::size_t next_ = 0;
    std::size_t taken_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace nb
