"""Virtual tarvex devices for testing code without hardware: tarvex-sim
started in a process of its own on a fresh pseudo-terminal, with its trace
read back as exchanges. The pytest plugin (tarvex_sim.plugin, loaded by
pytest by itself where this package is installed) gives the fixture
``tarvex_sim``."""

from tarvex_sim.launcher import Exchange, Simulator, SimulatorError

__all__ = ["Exchange", "Simulator", "SimulatorError"]
