"""What this build of the engine runs. Features that a build leaves out refuse their queries with
"... not supported by this build"; tests of those features are skipped on such a build."""

import kestrin


def supports(query):
    try:
        kestrin.execute(query)
    except RuntimeError as error:
        if "not supported by this build" in str(error):
            return False
        raise
    return True


QUERY_WRITES = supports("CREATE ()")
VARIABLE_LENGTH = supports("MATCH ()-[*]->() RETURN 1")
