"""The event stream shared by the benchmark sections: discover/finish pairs with
nesting depth cycling 1..8 over 64 distinct names."""

PAIRS = 200_000
NAMES = [f"name{i:02d}" for i in range(64)]


def drive(discover, finish, pairs=PAIRS):
    """Feeds `pairs` discover/finish pairs; a fresh 2-entry dict per discover,
    an empty dict per finish. Returns the number of pairs fed."""
    names = NAMES
    value = 0.0
    done = 0
    i = 0
    while done < pairs:
        depth = i % 8 + 1
        opened = []
        for level in range(depth):
            if done + level >= pairs:
                break
            name = names[(i + level) % 64]
            value += 1.0
            discover(name, value, {"a": level, "b": i})
            opened.append(name)
        for name in reversed(opened):
            value += 1.0
            finish(name, value, {})
        done += len(opened)
        i += 1
    return done
