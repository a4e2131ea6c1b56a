"""Button names and masks, and button scripts."""
import numpy as np
import pytest

from vintara_tools import Button, describe, parse_script, to_list, to_mask
from vintara_tools.script import Change, Schedule

A, B, SELECT, START, UP, DOWN, LEFT, RIGHT = (1 << i for i in range(8))


@pytest.mark.parametrize("given,mask", [
    ("A", A), ("a+right", A | RIGHT), ("Start Select", START | SELECT), ("up,down|LEFT", UP | DOWN | LEFT),
    ("-", 0), ("", 0), ("none", 0), (0, 0), (255, 255), (np.uint8(6), B | SELECT),
    (Button.A | Button.RIGHT, A | RIGHT), (["B", Button.UP], B | UP), (["Right+A"], A | RIGHT),
    ([1, 0, 0, 1, 0, 0, 0, 1], A | START | RIGHT), ([True] * 8, 255), (np.zeros(8, dtype=bool), 0),
])
def test_button_sets_in_every_form(given, mask):
    assert to_mask(given) == mask


@pytest.mark.parametrize("given,error", [
    ("Jump", ValueError), ("A+Jump", ValueError), (256, ValueError), (-1, ValueError), (True, TypeError),
    ([1, 0, 1], ValueError), ([2] * 8, ValueError), (1.5, TypeError), (["A", 3], ValueError),
])
def test_bad_button_sets_are_refused(given, error):
    with pytest.raises(error):
        to_mask(given)


def test_mask_to_list_and_names_round_trip():
    for mask in range(256):
        values = to_list(mask)
        assert len(values) == 8 and to_mask(values) == mask
        assert to_mask(describe(mask)) == mask
    assert describe(A | RIGHT) == "A+Right" and describe(0) == "-"


def test_script_changes_ranges_players_and_comments():
    changes = parse_script("""
        120:Start, 121:-      # press Start for one frame
        200-202:Right+B
        5:2:A
    """)
    assert changes == [Change(5, 1, A), Change(120, 0, START), Change(121, 0, 0),
                       Change(200, 0, RIGHT | B), Change(203, 0, 0)]
    schedule = Schedule(changes)
    assert schedule.due(203) == [Change(203, 0, 0)] and schedule.due(4) == [] and schedule.last_frame == 203
    assert str(Change(5, 1, A | RIGHT)) == "5:2:A+Right"


@pytest.mark.parametrize("text", ["Start", "x:A", "10:Jump", "10:3:A", "5-2:A", "-5:A"])
def test_bad_scripts_name_the_problem(text):
    with pytest.raises(ValueError, match="line 1"):
        parse_script(text)
