"""The module's surface: its attributes, exception types and class texts."""

import tarvex


def test_module_has_exactly_its_public_attributes():
    public = {name for name in dir(tarvex) if not name.startswith("_")}
    assert public == {"ErrFatal", "ErrDriver", "ErrSignal", "RS485"}
