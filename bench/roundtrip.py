"""Round trips of askWord for each client, measured in interleaved rounds so
that drift of the machine hits all clients alike, and their summary."""

import csv
import statistics


def run_rounds(clients, rounds, block):
    """A warm-up round, then `rounds` rounds of one block per client in turn,
    the turn rotating from round to round: the place in a round changes a
    block's round trip by microseconds (what ran just before it), which
    would otherwise favour one client throughout. Returns per client the
    samples of each round's block and the number of exchanges lost."""
    for client in clients:
        client.block(block)
    blocks = {client.name: [] for client in clients}
    lost = {client.name: 0 for client in clients}
    for round_number in range(rounds):
        start = round_number % len(clients)
        for client in clients[start:] + clients[:start]:
            kept, missing = client.block(block)
            blocks[client.name].append(kept)
            lost[client.name] += missing
    return blocks, lost


def pooled(blocks):
    return [sample for block in blocks for sample in block]


def _paired(blocks, floor_blocks, compare):
    """The median over rounds of compare(block median, floor's block median of
    the same round): a burst of load that hits one block only moves one round."""
    return statistics.median(
        compare(statistics.median(mine), statistics.median(theirs))
        for mine, theirs in zip(blocks, floor_blocks)
        if mine and theirs
    )


def summarize(blocks, lost, floors):
    """Per client: quantiles of all samples in microseconds; overhead above its
    floor (`floors` names it per client: a Python client's is the floor of a
    Python program, a C++ client's the C floor) and ratio to it, paired by
    round; the plain median difference too."""
    rows = []
    for name, client_blocks in blocks.items():
        floor = floors[name]
        floor_median = statistics.median(pooled(blocks[floor]))
        values = pooled(client_blocks)
        cuts = statistics.quantiles(values, n=20, method="inclusive")
        median = statistics.median(values)
        rows.append(
            {
                "client": name,
                "floor": floor,
                "samples": len(values),
                "lost": lost[name],
                "median_us": median / 1000,
                "p10_us": cuts[1] / 1000,
                "p25_us": cuts[4] / 1000,
                "p75_us": cuts[14] / 1000,
                "p90_us": cuts[17] / 1000,
                "overhead_us": _paired(client_blocks, blocks[floor], lambda a, b: a - b) / 1000,
                "ratio_to_floor": _paired(client_blocks, blocks[floor], lambda a, b: a / b),
                "pooled_overhead_us": (median - floor_median) / 1000,
            }
        )
    return rows


def write_csv(rows, path):
    with open(path, "w", newline="") as out:
        writer = csv.DictWriter(out, fieldnames=list(rows[0]))
        writer.writeheader()
        for row in rows:
            writer.writerow({k: f"{v:.4f}" if isinstance(v, float) else v for k, v in row.items()})


def print_rows(rows):
    print(f"{'client':<13} {'its floor':<13} {'median':>9} {'p10':>9} {'p90':>9} {'IQR':>8} "
          f"{'overhead':>9} {'ratio':>6} {'pooled':>9}")
    for row in rows:
        iqr = row["p75_us"] - row["p25_us"]
        print(
            f"{row['client']:<13} {row['floor']:<13} {row['median_us']:8.2f}u {row['p10_us']:8.2f}u "
            f"{row['p90_us']:8.2f}u {iqr:7.2f}u {row['overhead_us']:8.2f}u "
            f"{row['ratio_to_floor']:6.3f} {row['pooled_overhead_us']:8.2f}u"
        )
    print("(microseconds over all samples; overhead and ratio: median over the rounds of the\n"
          " block median minus, or over, its floor's block median of the same round;\n"
          " pooled: median of all samples minus its floor's)")
    for row in rows:
        if row["lost"]:
            print(f"{row['client']}: {row['lost']} exchanges got no reply within 10 ms, left out")


def markdown_rows(rows):
    lines = ["| client | its floor | median | p10 | p90 | overhead above its floor "
             "| ratio to its floor |",
             "|---|---|---:|---:|---:|---:|---:|"]
    for row in rows:
        lines.append(f"| {row['client']} | {row['floor']} | {row['median_us']:.1f} µs "
                     f"| {row['p10_us']:.1f} µs "
                     f"| {row['p90_us']:.1f} µs | {row['overhead_us']:.2f} µs "
                     f"| {row['ratio_to_floor']:.3f} |")
    return "\n".join(lines)
