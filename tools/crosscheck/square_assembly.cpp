/*
 * Rebuilds a block's matrix on several threads without holding it whole. Each thread claims the
 * next column index, builds that column, hands its entries on the square's rows to the sink and
 * leaves the column in a shared map, from which columns are folded into the hash in index order.
 * Row keys and square counts are gathered per thread and merged once the helpers have joined. The
 * first exception makes the other threads give up at their next claim and is rethrown to the
 * caller.
 */
#include "square_assembly.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "column_images.hpp"
#include "key_table.hpp"
#include "matrix/fingerprint.hpp"

namespace fvcross {

namespace {

// The columns are built in any order by the threads but folded into the
// fingerprint in index order, which FNV-1a's chain needs. A thread does not
// start a column more than WINDOW ahead of the last one folded, so at most
// that many finished columns wait.
constexpr std::size_t WINDOW_PER_THREAD = 8;

struct Shared {
    Shared(const ColumnImages& c, const std::vector<fv::BasisVector>& v, const RowIndex& i, SquareSink& k,
           std::size_t w)
        : images(c), vectors(v), index(i), sink(k), window(w) {}

    const ColumnImages& images;
    const std::vector<fv::BasisVector>& vectors;
    const RowIndex& index;
    SquareSink& sink;
    std::size_t window;

    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable folded_more;
    std::size_t folded = 0;                     // columns folded into the hash
    std::map<std::size_t, FlatColumn> waiting;  // built, not yet folded
    std::uint64_t hash = fv::FINGERPRINT_SEED;
    std::uint64_t nonzeros = 0;
    bool failed = false;
    std::exception_ptr error;
};

struct Local {
    KeySet keys;
    std::uint64_t square_nonzeros = 0;
};

// The caller must hold s.mutex. Folding stops at the first gap: with folded = 3 and columns 3, 4
// and 6 waiting, it takes 3 and 4 and leaves 6 until 5 arrives.
void fold_ready(Shared& s) {
    while (!s.waiting.empty() && s.waiting.begin()->first == s.folded) {
        const FlatColumn& column = s.waiting.begin()->second;
        fv::hash_column_head(s.hash, s.folded, column.size());
        fv::hash_entries(s.hash, column.keys.data(), column.values.data(), column.size());
        s.nonzeros += column.size();
        s.waiting.erase(s.waiting.begin());
        ++s.folded;
    }
}

void build_columns(Shared& s, Local& local) {
    ColumnScratch scratch;
    try {
        for (;;) {
            const std::size_t i = s.next.fetch_add(1);
            if (i >= s.vectors.size()) return;
            {
                std::unique_lock<std::mutex> lock(s.mutex);
                // With 2 threads the window is 16, so after 3 folded columns column 18 may start
                // and 19 waits. The thread holding column s.folded itself always passes, so the
                // waiting threads cannot block each other for good.
                s.folded_more.wait(lock, [&] { return s.failed || i < s.folded + s.window; });
                if (s.failed) return;
            }
            FlatColumn column;
            s.images.build(s.vectors[i], column, scratch);
            for (std::size_t e = 0; e < column.size(); ++e) {
                const std::uint64_t key = column.keys[e];
                // Keys off the square are kept too, as they count towards the rows of the whole
                // matrix.
                local.keys.insert(key);
                const long long row = s.index.find(key);
                if (row >= 0) {
                    s.sink.put(static_cast<std::size_t>(row), i, column.values[e]);
                    ++local.square_nonzeros;
                }
            }
            std::lock_guard<std::mutex> lock(s.mutex);
            s.waiting.emplace(i, std::move(column));
            fold_ready(s);
            s.folded_more.notify_all();
        }
    } catch (...) {
        std::lock_guard<std::mutex> lock(s.mutex);
        // The failed column will never be folded, so threads waiting on the window must be woken
        // through the flag or the join would hang.
        if (!s.failed) s.error = std::current_exception();
        s.failed = true;
        s.folded_more.notify_all();
    }
}

}  // namespace

RebuiltMatrix rebuild_square(const fv::Context& ctx, const std::vector<fv::BasisVector>& vectors,
                             const std::vector<std::uint64_t>& square_rows, int threads, SquareSink& sink) {
    const RowIndex index(square_rows);
    const std::size_t count = static_cast<std::size_t>(std::max(1, threads));
    const ColumnImages images(ctx, vectors, static_cast<int>(count));
    Shared s(images, vectors, index, sink, WINDOW_PER_THREAD * count);
    std::vector<Local> locals(count);
    {
        // The scope's end joins the helpers, after which the shared state and the locals are read
        // without the lock.
        std::vector<std::jthread> helpers;
        for (std::size_t h = 1; h < count; ++h) helpers.emplace_back([&s, &locals, h] { build_columns(s, locals[h]); });
        build_columns(s, locals[0]);
    }
    if (s.error) std::rethrow_exception(s.error);

    RebuiltMatrix result;
    result.columns = vectors.size();
    result.matrix_hash = s.hash;
    result.nonzeros = s.nonzeros;
    // Several threads may meet the same row, so the key sets are united, while the square's entry
    // counts simply add up.
    for (std::size_t h = 1; h < count; ++h) locals[0].keys.insert_all(locals[h].keys);
    for (const Local& l : locals) result.square_nonzeros += l.square_nonzeros;
    result.rows = locals[0].keys.size();
    result.row_found.resize(square_rows.size());
    for (std::size_t r = 0; r < square_rows.size(); ++r) result.row_found[r] = locals[0].keys.contains(square_rows[r]);
    return result;
}

}  // namespace fvcross
