// Read by the co_await lambda check, never compiled: one finding on line 4, none on line 7.
QCoro::Task<void> planted(Store& store, QString id) {
    auto keep = [id] { return id; };
    co_await store.change([id](Json& row) { row["id"] = id; });
    // co_await store.change([id](Json& row) {}); a comment is not code
    co_await store.change(std::move(keep));
    co_await store.change([](Json& row) { row.clear(); });
}
