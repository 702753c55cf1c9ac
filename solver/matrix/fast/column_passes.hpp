// What the two passes of the fast engine over the columns of one matrix
// share: the column assemblers, one per thread at a time, with one remainder
// cache for all, and the rule for when a pass is shared with the crew.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "matrix/fast/column_assembler.hpp"
#include "matrix/fast/remainder_cache.hpp"
#include "model/context.hpp"
#include "runtime/crew.hpp"

namespace fv {

// Matrices with fewer columns are worked by one thread: sharing them would
// cost more than it saves.
constexpr std::size_t SHARED_COLUMNS = 64;

// Runs work on this thread alone for a small matrix or without a crew of
// several threads, else with the crew (left: Crew::share).
inline void run_shared(std::size_t columns, Crew* crew, const std::function<void()>& work, std::atomic<bool>& stop,
                       const std::function<double()>* left = nullptr) {
    if (columns < SHARED_COLUMNS || crew == nullptr || crew->threads() < 2) {
        work();
        return;
    }
    crew->share(work, stop, left);
}

// The column assemblers of one matrix, one per thread at a time, kept
// between the passes, with one remainder cache for all.
class AssemblerPool {
public:
    AssemblerPool(const Context& ctx, Flavour flavour) : ctx_(ctx), flavour_(flavour) {}

    std::unique_ptr<ColumnAssembler> take() {
        std::lock_guard<std::mutex> hold(lock_);
        if (!free_.empty()) {
            auto assembler = std::move(free_.back());
            free_.pop_back();
            return assembler;
        }
        // Room to give every assembler back without allocating: that happens
        // in a destructor, possibly while an error is on its way out.
        free_.reserve(made_ + 1);
        auto assembler = std::make_unique<ColumnAssembler>(ctx_, flavour_, cache_);
        ++made_;
        return assembler;
    }
    void give_back(std::unique_ptr<ColumnAssembler> assembler) noexcept {
        std::lock_guard<std::mutex> hold(lock_);
        free_.push_back(std::move(assembler));
    }
    std::size_t cache_bytes() const { return cache_.bytes(); }

private:
    const Context& ctx_;
    Flavour flavour_;
    RemainderCache cache_;  // shared by the assemblers: each list is made once
    std::mutex lock_;
    std::vector<std::unique_ptr<ColumnAssembler>> free_;
    std::size_t made_ = 0;
};

// Takes an assembler for the lifetime of this object.
class BorrowedAssembler {
public:
    explicit BorrowedAssembler(AssemblerPool& pool) : pool_(pool), assembler_(pool.take()) {}
    ~BorrowedAssembler() { pool_.give_back(std::move(assembler_)); }
    BorrowedAssembler(const BorrowedAssembler&) = delete;
    BorrowedAssembler& operator=(const BorrowedAssembler&) = delete;
    ColumnAssembler& operator*() { return *assembler_; }

private:
    AssemblerPool& pool_;
    std::unique_ptr<ColumnAssembler> assembler_;
};

}  // namespace fv
