"""Temporal values reach Python as objects of the datetime module."""

import datetime

import pytest

from kestrin import execute

UTC = datetime.timezone.utc


def value(expression):
    return execute(f"RETURN {expression} AS v")[0]["v"]


@pytest.mark.parametrize(
    ("expression", "expected"),
    [
        ("date('2024-02-29')", datetime.date(2024, 2, 29)),
        ("localtime('12:30:00.123456789')", datetime.time(12, 30, 0, 123456)),
        (
            "time('12:30+01:00')",
            datetime.time(12, 30, tzinfo=datetime.timezone(datetime.timedelta(hours=1))),
        ),
        ("time('12:30Z')", datetime.time(12, 30, tzinfo=UTC)),
        ("localdatetime('2024-01-01T10:00')", datetime.datetime(2024, 1, 1, 10, 0)),
        (
            "datetime({year: 2024, month: 10, day: 27, hour: 2, minute: 30, timezone: 'Europe/Berlin'})",
            datetime.datetime(2024, 10, 27, 2, 30, tzinfo=datetime.timezone(datetime.timedelta(hours=2))),
        ),
        ("datetime.fromepochmillis(-1500)", datetime.datetime(1969, 12, 31, 23, 59, 58, 500000, tzinfo=UTC)),
        ("duration('P1DT90000S')", datetime.timedelta(days=2, seconds=3600)),
        ("duration('PT-1S')", datetime.timedelta(seconds=-1)),
        ("duration('P1M')", {"months": 1, "days": 0, "seconds": 0, "nanoseconds": 0}),
        ("date('+300000-02-29')", "300000-02-29"),
    ],
)
def test_temporal_values_come_back_as_datetime_objects(expression, expected):
    result = value(expression)
    assert result == expected
    assert type(result) is type(expected)
    if isinstance(expected, (datetime.time, datetime.datetime)):
        assert result.utcoffset() == expected.utcoffset()


def test_zone_names_come_back_as_fixed_offsets():
    result = value("datetime('2024-06-01T12:00[Europe/Berlin]')")
    assert result.tzinfo == datetime.timezone(datetime.timedelta(hours=2))

