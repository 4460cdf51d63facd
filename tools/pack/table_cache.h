// Encoder tables kept from one member to the next on each thread, instead
// of being mapped afresh for every member: a table is taken from the
// thread's spares (or made when there is none), and given back reset to
// its fresh state when the member is done. For many small files this
// spares a map, an advice and an unmap of half a megabyte or more per file,
// which cost more than packing a kilobyte. A task that runs while its
// thread holds a table (a task run by a waiting thread) takes another one.
#pragma once
#include <memory>
#include <vector>

namespace selfext {

// T has a default constructor that makes a fresh table and reset(), which
// brings a used one back to that state.
template <typename T>
class CachedTable {
public:
    CachedTable() {
        std::vector<std::unique_ptr<T>>& spare = spares();
        if (spare.empty()) {
            table_ = std::make_unique<T>();
        } else {
            table_ = std::move(spare.back());
            spare.pop_back();
        }
    }
    CachedTable(const CachedTable&) = delete;
    CachedTable& operator=(const CachedTable&) = delete;
    ~CachedTable() {
        table_->reset();
        spares().push_back(std::move(table_));
    }
    T& operator*() const { return *table_; }
    T* operator->() const { return table_.get(); }

private:
    static std::vector<std::unique_ptr<T>>& spares() {
        thread_local std::vector<std::unique_ptr<T>> kept;
        return kept;
    }
    std::unique_ptr<T> table_;
};

}  // namespace selfext
