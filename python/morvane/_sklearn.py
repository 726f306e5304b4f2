"""The few scikit-learn interfaces the estimators use, on releases before and
after 1.6 (Debian 12 ships 1.2.1): data validation and estimator tags."""

import numpy as np

# The dtypes the estimators' checks pass on as they are: any numeric X, so
# that the one copy made for the engine is the package's own, and announced.
NUMERIC = "numeric"


def result_dtype(X) -> np.dtype:
    """The dtype of the results for X: float32 for float32 X, as scikit-learn's
    estimators give; float64 otherwise (the engine fits in float64)."""
    return np.dtype(np.float32 if X.dtype == np.float32 else np.float64)

try:   # scikit-learn 1.6+
    from sklearn.utils.validation import validate_data
except ImportError:
    def validate_data(estimator, /, X="no_validation", y="no_validation", reset=True,
                      **check_params):
        """scikit-learn 1.6's validate_data, by the estimator's method of older releases."""
        return estimator._validate_data(X, y, reset=reset, **check_params)


class Tags:
    """The estimators' tags, for both tag interfaces: `__sklearn_tags__`
    (1.6+) and `_more_tags` (before). Real X without NaN, dense or sparse
    (scipy.sparse, read on its non-zeros) unless `sparse_input` is False, one
    target, positive when `positive_y` is True.

    `expected_failures` maps a check of check_estimator to the reason this
    estimator fails it on purpose: a tag before 1.6, the argument
    ``expected_failed_checks`` of check_estimator from 1.6 on.
    """

    expected_failures: dict = {}
    sparse_input = True     # X may be scipy.sparse
    positive_y = False      # y must be positive (counts, survival times)

    def _more_tags(self):
        tags = {"allow_nan": False, "multioutput": False, "requires_y": True,
                "X_types": ["2darray", "sparse"] if self.sparse_input else ["2darray"],
                "requires_positive_y": self.positive_y}
        if self.expected_failures:
            tags["_xfail_checks"] = dict(self.expected_failures)
        return tags

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = False
        tags.input_tags.sparse = self.sparse_input
        tags.target_tags.required = True
        tags.target_tags.positive_only = self.positive_y
        tags.target_tags.multi_output = False
        return tags
