# bench_http: a 50 MB body from a loopback server started by the benchmark,
# through the client (measure in a Release tree).
add_executable(bench_http ${CMAKE_CURRENT_SOURCE_DIR}/http_bench.cpp)
feedposter_warnings(bench_http)
target_link_libraries(bench_http PRIVATE fp_http benchmark::benchmark Threads::Threads)
target_compile_options(bench_http PRIVATE -O2)

# bench_http_body_limit: peak RSS while a loopback server sends an endless
# body, with the build's default body limit.
add_executable(bench_http_body_limit ${CMAKE_CURRENT_SOURCE_DIR}/http_body_limit_bench.cpp)
feedposter_warnings(bench_http_body_limit)
target_link_libraries(bench_http_body_limit PRIVATE fp_http Threads::Threads)
target_compile_options(bench_http_body_limit PRIVATE -O2)

# bench_http_idle: voluntary context switches per second of an idle client
# that holds one pooled connection.
add_executable(bench_http_idle ${CMAKE_CURRENT_SOURCE_DIR}/http_idle_bench.cpp)
feedposter_warnings(bench_http_idle)
target_link_libraries(bench_http_idle PRIVATE fp_http Threads::Threads)
target_compile_options(bench_http_idle PRIVATE -O2)

# bench_feed_fetch: the feed checks of exact and polite cycles against a
# server of bench/feed_fetch_bytes.sh, which reports bytes and CPU per cycle.
add_executable(bench_feed_fetch ${CMAKE_CURRENT_SOURCE_DIR}/feed_fetch.cpp)
feedposter_warnings(bench_feed_fetch)
target_link_libraries(bench_feed_fetch PRIVATE fp_driver)
target_compile_options(bench_feed_fetch PRIVATE -O2)
