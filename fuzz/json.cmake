# fuzz_json: any bytes read as records of every member kind never crash, a
# failure points into the text, and what reads back is written and read again
# to the same thing.
add_executable(fuzz_json ${CMAKE_CURRENT_SOURCE_DIR}/json_fuzz.cpp)
feedposter_warnings(fuzz_json)
target_link_libraries(fuzz_json PRIVATE fp_json)
target_compile_options(fuzz_json PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
target_link_options(fuzz_json PRIVATE -fsanitize=fuzzer,address,undefined)
# The library is instrumented for coverage and checked by the sanitizers too.
target_compile_options(fp_json PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
