"""A node id whose conversion runs Python code, as any object's __index__ may: the tests use it to
change or inspect a graph while a call converts its arguments."""


class CallsBack:
    """An id whose __index__ runs `action`, then answers `value`."""

    def __init__(self, action, value=1):
        self.action = action
        self.value = value

    def __index__(self):
        self.action()
        return self.value
