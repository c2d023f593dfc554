# Written by the build from the version in pyproject.toml.
version: str
