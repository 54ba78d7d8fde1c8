# Draws the benchmark's figures as bar charts.
# Usage: gnuplot -c bench/charts.gp FIGURES_FOLDER CHART_FOLDER
# FIGURES_FOLDER holds throughput.tsv (from measure.py) and kernels.tsv (from
# kernel_benchmark): a header row, then one row of GB/s per input.
figures = ARG1
charts = ARG2

set terminal svg size 900,480 fixed enhanced font "sans,13" background "white"
set datafile separator "\t"
set datafile missing "nan"
set style data histogram
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9 relative
# The header row names the bars in every plot, labels too.
set key autotitle columnheader
set key outside bottom center horizontal samplen 2
set grid ytics lc rgb "#dddddd"
set border 3
set xtics nomirror scale 0
set ytics nomirror
set yrange [0:*]
set offsets 0, 0, graph 0.08, 0
set ylabel "GB/s"

# The middle of bar `bar` (counted from 0) of `bars` in cluster `row`.
bar_x(row, bar, bars) = row + (bar - (bars - 1) / 2.0) / (bars + 1.0)
label(value) = value == value ? sprintf("%.2f", value) : ""

colours = "#4e79a7 #f28e2b #59a14f #e15759 #76b7b2"

set output charts . "/throughput.svg"
set title "Whole program on large files, input in the page cache (higher is better)"
file = figures . "/throughput.tsv"
stats file using 0 nooutput
programs = STATS_columns - 1
set xrange [-0.6:STATS_records - 0.4]
plot for [p = 2:programs + 1] file using p:xtic(1) lc rgb word(colours, p - 1), \
     for [p = 2:programs + 1] file using (bar_x($0, p - 2, programs)):(column(p)):(label(column(p))) \
         with labels center offset 0, 0.6 font ",10" notitle

set output charts . "/kernels.svg"
set title "Each word kernel alone in memory (higher is better)"
file = figures . "/kernels.tsv"
stats file using 0 nooutput
kernels = STATS_columns - 1
set xrange [-0.6:STATS_records - 0.4]
plot for [k = 2:kernels + 1] file using k:xtic(1) lc rgb word(colours, k - 1), \
     for [k = 2:kernels + 1] file using (bar_x($0, k - 2, kernels)):(column(k)):(label(column(k))) \
         with labels center offset 0, 0.6 font ",10" notitle
