import pathlib
import sys

# The model beside the tests, not the module, which comes from the install.
sys.path.insert(0, str(pathlib.Path(__file__).parent))
