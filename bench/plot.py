"""The picture of the round-trip distributions."""

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (the backend must be chosen first)


def draw_roundtrip(samples, path):
    """Overlaid histograms in microseconds, cut at the 99th percentile of all."""
    values_us = {name: sorted(v / 1000 for v in values) for name, values in samples.items()}
    everything = sorted(v for values in values_us.values() for v in values)
    low = everything[0]
    high = everything[int(len(everything) * 0.99)]
    bins = [low + (high - low) * i / 120 for i in range(121)]
    figure, axes = plt.subplots(figsize=(9, 5))
    for name, values in values_us.items():
        median = values[len(values) // 2]
        (patch,) = axes.hist(values, bins=bins, histtype="step", linewidth=1.5,
                             label=f"{name} (median {median:.1f} µs)")[2]
        axes.axvline(median, color=patch.get_edgecolor(), linestyle="--", linewidth=1)
    axes.set_xlabel("round trip of askWord (µs)")
    axes.set_ylabel("exchanges")
    axes.set_title("askWord round trip on a pseudo-terminal, interleaved rounds")
    axes.legend()
    figure.tight_layout()
    figure.savefig(path, dpi=120)
    plt.close(figure)
