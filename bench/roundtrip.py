"""Round trips of askWord for each client, measured in interleaved rounds so
that drift of the machine hits all clients alike, and their summary."""

import csv
import statistics


def run_rounds(clients, rounds, block):
    """A warm-up round, then `rounds` rounds of one block per client in turn.
    Returns the samples and the number of exchanges lost, per client."""
    for client in clients:
        client.block(block)
    samples = {client.name: [] for client in clients}
    lost = {client.name: 0 for client in clients}
    for _ in range(rounds):
        for client in clients:
            kept, missing = client.block(block)
            samples[client.name].extend(kept)
            lost[client.name] += missing
    return samples, lost


def summarize(samples, lost, floor="floor"):
    """Median, quartiles, p10/p90 in microseconds; overhead and ratio against the floor."""
    floor_median = statistics.median(samples[floor])
    rows = []
    for name, values in samples.items():
        cuts = statistics.quantiles(values, n=20, method="inclusive")
        median = statistics.median(values)
        rows.append(
            {
                "client": name,
                "samples": len(values),
                "lost": lost[name],
                "median_us": median / 1000,
                "p10_us": cuts[1] / 1000,
                "p25_us": cuts[4] / 1000,
                "p75_us": cuts[14] / 1000,
                "p90_us": cuts[17] / 1000,
                "overhead_us": (median - floor_median) / 1000,
                "ratio_to_floor": median / floor_median,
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
    print(f"{'client':<10} {'median':>9} {'p10':>9} {'p90':>9} {'IQR':>8} {'overhead':>9} {'ratio':>6}")
    for row in rows:
        iqr = row["p75_us"] - row["p25_us"]
        print(
            f"{row['client']:<10} {row['median_us']:8.2f}u {row['p10_us']:8.2f}u "
            f"{row['p90_us']:8.2f}u {iqr:7.2f}u {row['overhead_us']:8.2f}u "
            f"{row['ratio_to_floor']:6.3f}"
        )
    print("(microseconds; overhead = median minus the floor's median; ratio = median / floor's)")
    for row in rows:
        if row["lost"]:
            print(f"{row['client']}: {row['lost']} exchanges got no reply within 10 ms, left out")


def markdown_rows(rows):
    lines = ["| client | median | p10 | p90 | overhead above the floor | ratio to the floor |",
             "|---|---:|---:|---:|---:|---:|"]
    for row in rows:
        lines.append(f"| {row['client']} | {row['median_us']:.1f} µs | {row['p10_us']:.1f} µs "
                     f"| {row['p90_us']:.1f} µs | {row['overhead_us']:.2f} µs "
                     f"| {row['ratio_to_floor']:.3f} |")
    return "\n".join(lines)
