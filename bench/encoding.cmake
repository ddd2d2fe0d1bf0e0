# bench_encoding: decoding throughput on 10 MB bodies (measure in a Release tree).
add_executable(bench_encoding ${CMAKE_CURRENT_SOURCE_DIR}/encoding_bench.cpp)
feedposter_warnings(bench_encoding)
target_link_libraries(bench_encoding PRIVATE fp_encoding ICU::uc ICU::data benchmark::benchmark)
target_compile_options(bench_encoding PRIVATE -O2)
