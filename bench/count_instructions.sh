#!/bin/sh
# Counts the instructions the mapper runs per item in rows of the mapper benchmark, under
# callgrind, inside StructureMapperProcessFile only: no load or kernel moves the figure.
#   bench/count_instructions.sh BENCH_BINARY [ROW ITEMS]...
# ITEMS is what the row's iterations map together: the default rows are the shipped PNG grammar
# over 50,000 text chunks (2 parses, items are chunks) and the records with payload (200,000
# records of 5 elements, 3 parses, items are elements).
set -e
bench=${1:?the structuremapper_bench binary}
shift
[ $# -gt 0 ] || set -- 'BM_PngChunksShipped/50000/1/' 100000 'BM_RecordsWithPayload/200000/' 3000000
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
while [ $# -ge 2 ]; do
    valgrind --tool=callgrind --toggle-collect='StructureMapperProcessFile*' \
        --callgrind-out-file="$out/profile" "$bench" --benchmark_filter="$1" >"$out/log" 2>&1
    total=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$out/log")
    echo "$1 instructions_per_item=$((total / $2)) total=$total"
    callgrind_annotate "$out/profile" 2>/dev/null | sed -n '/file:function/,$p' | sed -n 3,12p |
        cut -c1-150
    shift 2
done
