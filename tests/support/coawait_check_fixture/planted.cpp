// Read by the co_await check, never compiled: findings on lines 4, 10 and 11, none elsewhere.
QCoro::Task<void> planted(Store& store, QString id) {
    auto keep = [id] { return id; };
    co_await store.change([id](Json& row) { row["id"] = id; });
    // co_await store.change([id](Json& row) {}); a comment is not code
    co_await store.change(std::move(keep));
    co_await store.change([](Json& row) { row.clear(); });
    QFuture<int> counted = QtConcurrent::run([] { return 1; });
    const int n = co_await awaitFuture(counted);
    const int again = co_await counted;
    co_await QtConcurrent::run([] {});
}
