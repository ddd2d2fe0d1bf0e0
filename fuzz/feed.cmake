# fuzz_feed: any bytes, with a Content-Type picked by the first byte, read as
# a feed (JSON Feed, RSS, Atom) never crash; what reads is valid UTF-8 with
# absolute http(s) links, a report points into the document, and the plain
# text of any HTML is collapsed and cut within its limit.
add_executable(fuzz_feed ${CMAKE_CURRENT_SOURCE_DIR}/feed_fuzz.cpp)
feedposter_warnings(fuzz_feed)
target_link_libraries(fuzz_feed PRIVATE fp_feed fp_url fp_encoding)
target_compile_options(fuzz_feed PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
target_link_options(fuzz_feed PRIVATE -fsanitize=fuzzer,address,undefined)
# The library is instrumented for coverage and checked by the sanitizers too.
target_compile_options(fp_feed PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
