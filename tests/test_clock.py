"""Wall clocks in seconds, milliseconds and microseconds."""
import time

import _varbo


def test_units_nest_and_truncate():
    for _ in range(100):
        us0 = _varbo.time_us()
        ms = _varbo.time_ms()
        us1 = _varbo.time_us()
        assert us0 // 1000 <= ms <= us1 // 1000
        ms0 = _varbo.time_ms()
        s = _varbo.time_s()
        ms1 = _varbo.time_ms()
        assert ms0 // 1000 <= s <= ms1 // 1000


def test_clocks_follow_the_wall_clock():
    assert abs(_varbo.time_us() / 1e6 - time.time()) < 1.0
    assert all(isinstance(f(), int) and f() > 0
               for f in (_varbo.time_s, _varbo.time_ms, _varbo.time_us))
