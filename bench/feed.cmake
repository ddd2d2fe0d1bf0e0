# bench_feed_read: a 1 MB RSS 2.0, a 1 MB Atom 1.0 and a 1 MB JSON Feed read
# into entries; bench/feed_read_peers.sh runs it beside python3-feedparser
# and npm's rss-parser on the same documents.
add_executable(bench_feed_read ${CMAKE_CURRENT_SOURCE_DIR}/feed_read_bench.cpp)
feedposter_warnings(bench_feed_read)
target_link_libraries(bench_feed_read PRIVATE fp_feed benchmark::benchmark)
target_compile_options(bench_feed_read PRIVATE -O2)
