import kestrin


def test_version():
    assert kestrin.__version__ == "0.4.0"
