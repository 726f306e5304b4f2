/* Prints, as JSON, the size of every struct of morvane_path.h and the offset
 * and size of each field, as this C compiler lays them out: the hosts' tests
 * compare their mirrors of the structs with it. */
#include "morvane_path.h"

#include <stddef.h>
#include <stdio.h>

/* FIELD, BEGIN and END write the JSON by hand: BEGIN opens a struct's object, FIELD adds one
   "name": [offset, size] pair and END closes the object. They use main's locals structs and first
   by name, so they work just where both are in scope. Here first decides the comma: none before a
   struct's first field, one before each later field. sizeof does not evaluate its operand, so the
   null pointer is not dereferenced. The macro is two statements whose last semicolon comes from
   the caller, so an unbraced if would guard the printf alone. */
#define FIELD(type, field)                                                                  \
  printf("%s\"%s\": [%lu, %lu]", first ? "" : ", ", #field, (unsigned long)offsetof(type, field), \
         (unsigned long)sizeof(((type *)0)->field));                                           \
  first = 0

/* structs++ yields the old count, so the first struct gets no separator and later ones get a comma
   and a new line. The struct's size is printed because the last field cannot give it: a double at
   0 and a 4-byte integer at 8 end at byte 12, yet the struct takes 16 where doubles align to 8.
   #type becomes the key, so the argument must be the plain typedef name. */
#define BEGIN(type)                                                            \
  printf("%s\"%s\": {\"size\": %lu, \"fields\": {", structs++ ? ",\n " : "", #type, \
         (unsigned long)sizeof(type));                                         \
  first = 1

/* One brace ends "fields", the other the struct's object; the brace that main prints first stays
   open for the last printf. */
#define END() printf("}}")

int main(void) {
  /* The macros fix both names. structs runs on through the whole output, while first is set back
     to 1 by each BEGIN, so its value here is not relied on. */
  int structs = 0, first = 1;
  printf("{");
  /* The separate "fields" level keeps a field called size, as this struct has, from colliding with
     the "size" key that holds the struct's own size. */
  BEGIN(morvane_error);
  FIELD(morvane_error, size); FIELD(morvane_error, status); FIELD(morvane_error, argument);
  FIELD(morvane_error, index); FIELD(morvane_error, column); FIELD(morvane_error, fold);
  /* For an array field sizeof gives the whole array, for a pointer field just the pointer, so a
     mirror has to match the field's kind as well as its name. */
  FIELD(morvane_error, problem); FIELD(morvane_error, message);
  END();
  BEGIN(morvane_progress);
  FIELD(morvane_progress, done); FIELD(morvane_progress, total); FIELD(morvane_progress, fold);
  FIELD(morvane_progress, lambda);
  END();
  /* These lists are kept by hand. A field renamed or removed in the header stops the compile here,
     but one added there stays out of the JSON until it gets its own FIELD. */
  BEGIN(morvane_path_options);
  FIELD(morvane_path_options, size); FIELD(morvane_path_options, weights);
  FIELD(morvane_path_options, penalty_factor); FIELD(morvane_path_options, lambdas);
  FIELD(morvane_path_options, n_lambdas); FIELD(morvane_path_options, lambda_min_ratio);
  FIELD(morvane_path_options, standardize); FIELD(morvane_path_options, intercept);
  FIELD(morvane_path_options, tol); FIELD(morvane_path_options, max_sweeps);
  FIELD(morvane_path_options, max_nonzero); FIELD(morvane_path_options, early_stop);
  FIELD(morvane_path_options, initial_coef); FIELD(morvane_path_options, progress);
  FIELD(morvane_path_options, progress_user); FIELD(morvane_path_options, cancel);
  FIELD(morvane_path_options, family); FIELD(morvane_path_options, alpha);
  FIELD(morvane_path_options, offset); FIELD(morvane_path_options, exclude);
  FIELD(morvane_path_options, n_exclude); FIELD(morvane_path_options, status);
  FIELD(morvane_path_options, strata); FIELD(morvane_path_options, ties);
  FIELD(morvane_path_options, grouped); FIELD(morvane_path_options, relax);
  FIELD(morvane_path_options, lower_limits); FIELD(morvane_path_options, upper_limits);
  FIELD(morvane_path_options, n_threads); FIELD(morvane_path_options, gram);
  FIELD(morvane_path_options, working_memory);
  END();
  BEGIN(morvane_cv_options);
  FIELD(morvane_cv_options, size); FIELD(morvane_cv_options, n_folds);
  FIELD(morvane_cv_options, fold_ids); FIELD(morvane_cv_options, seed);
  FIELD(morvane_cv_options, n_threads); FIELD(morvane_cv_options, measure);
  END();
  /* Offsets come from offsetof, not from the order of these calls: moving a FIELD changes the
     order of the keys but none of the numbers. */
  BEGIN(morvane_path);
  FIELD(morvane_path, n_features); FIELD(morvane_path, n_fits); FIELD(morvane_path, lambda);
  FIELD(morvane_path, intercept); FIELD(morvane_path, coef_start); FIELD(morvane_path, coef_index);
  FIELD(morvane_path, coef_value); FIELD(morvane_path, df); FIELD(morvane_path, dev_ratio);
  FIELD(morvane_path, sweeps); FIELD(morvane_path, gap); FIELD(morvane_path, kkt);
  FIELD(morvane_path, converged); FIELD(morvane_path, null_deviance); FIELD(morvane_path, lambda_max);
  FIELD(morvane_path, weight_sum); FIELD(morvane_path, family); FIELD(morvane_path, rounds);
  FIELD(morvane_path, clipped); FIELD(morvane_path, n_classes);
  FIELD(morvane_path, relaxed_intercept); FIELD(morvane_path, relaxed_coef_start);
  FIELD(morvane_path, relaxed_coef_index); FIELD(morvane_path, relaxed_coef_value);
  FIELD(morvane_path, relaxed_dev_ratio);
  END();
  /* Many names recur from morvane_path, but the offsets are this struct's own and must not be
     carried over. morvane_fits_of returns this struct by value, so a mirror of the wrong total
     size would upset the call itself, not just a field read. */
  BEGIN(morvane_fits);
  FIELD(morvane_fits, size); FIELD(morvane_fits, n_features); FIELD(morvane_fits, n_fits);
  FIELD(morvane_fits, lambda); FIELD(morvane_fits, intercept); FIELD(morvane_fits, coef_start);
  FIELD(morvane_fits, coef_index); FIELD(morvane_fits, coef_value);
  FIELD(morvane_fits, family); FIELD(morvane_fits, n_classes);
  FIELD(morvane_fits, relaxed_intercept); FIELD(morvane_fits, relaxed_coef_start);
  FIELD(morvane_fits, relaxed_coef_index); FIELD(morvane_fits, relaxed_coef_value);
  FIELD(morvane_fits, gamma);
  END();
  BEGIN(morvane_stability_options);
  FIELD(morvane_stability_options, size); FIELD(morvane_stability_options, n_subsamples);
  FIELD(morvane_stability_options, fraction);
  FIELD(morvane_stability_options, complementary_pairs); FIELD(morvane_stability_options, seed);
  END();
  BEGIN(morvane_stability);
  FIELD(morvane_stability, n_features); FIELD(morvane_stability, n_lambdas);
  FIELD(morvane_stability, lambda); FIELD(morvane_stability, n_fits);
  FIELD(morvane_stability, n_rows); FIELD(morvane_stability, count_start);
  FIELD(morvane_stability, count_index); FIELD(morvane_stability, count_value);
  FIELD(morvane_stability, mean_selected); FIELD(morvane_stability, mean_union);
  FIELD(morvane_stability, n_threads);
  END();
  BEGIN(morvane_column_statistics);
  FIELD(morvane_column_statistics, mean); FIELD(morvane_column_statistics, centred_ss);
  FIELD(morvane_column_statistics, raw_ss); FIELD(morvane_column_statistics, constant);
  FIELD(morvane_column_statistics, centres_everywhere);
  FIELD(morvane_column_statistics, nonfinite_row);
  FIELD(morvane_column_statistics, nonfinite_value);
  END();
  BEGIN(morvane_columns);
  FIELD(morvane_columns, size); FIELD(morvane_columns, n); FIELD(morvane_columns, p);
  FIELD(morvane_columns, context); FIELD(morvane_columns, read);
  FIELD(morvane_columns, products); FIELD(morvane_columns, statistics);
  END();
  BEGIN(morvane_csc);
  FIELD(morvane_csc, size); FIELD(morvane_csc, n_rows); FIELD(morvane_csc, n_cols);
  /* These three are pointers to the caller's arrays, so the sizes printed are those of pointers,
     whatever the number of entries, and they change between 32-bit and 64-bit targets. */
  FIELD(morvane_csc, col_start); FIELD(morvane_csc, row_index); FIELD(morvane_csc, value);
  END();
  BEGIN(morvane_cv);
  FIELD(morvane_cv, path); FIELD(morvane_cv, n_folds); FIELD(morvane_cv, fold_ids);
  FIELD(morvane_cv, cv_mean); FIELD(morvane_cv, cv_se); FIELD(morvane_cv, index_min);
  FIELD(morvane_cv, index_1se); FIELD(morvane_cv, lambda_min); FIELD(morvane_cv, lambda_1se);
  FIELD(morvane_cv, fold_error); FIELD(morvane_cv, n_rows); FIELD(morvane_cv, measure);
  FIELD(morvane_cv, n_threads);
  END();
  BEGIN(morvane_cv_plan);
  FIELD(morvane_cv_plan, n_lambdas); FIELD(morvane_cv_plan, lambda);
  FIELD(morvane_cv_plan, n_rows); FIELD(morvane_cv_plan, fold_ids);
  FIELD(morvane_cv_plan, n_folds); FIELD(morvane_cv_plan, measure);
  END();
  BEGIN(morvane_cv_fold);
  FIELD(morvane_cv_fold, size); FIELD(morvane_cv_fold, fold); FIELD(morvane_cv_fold, n_folds);
  FIELD(morvane_cv_fold, measure); FIELD(morvane_cv_fold, n_lambdas);
  FIELD(morvane_cv_fold, n_fitted); FIELD(morvane_cv_fold, error); FIELD(morvane_cv_fold, weight);
  FIELD(morvane_cv_fold, status); FIELD(morvane_cv_fold, refused_at);
  /* The six refusal_ names repeat argument, index, column, fold, problem and message of
     morvane_error, but as fields of this struct they have offsets of their own. */
  FIELD(morvane_cv_fold, refusal_argument); FIELD(morvane_cv_fold, refusal_index);
  FIELD(morvane_cv_fold, refusal_column); FIELD(morvane_cv_fold, refusal_fold);
  FIELD(morvane_cv_fold, refusal_problem); FIELD(morvane_cv_fold, refusal_message);
  END();
  BEGIN(morvane_cv_combination);
  FIELD(morvane_cv_combination, n_fits); FIELD(morvane_cv_combination, n_folds);
  FIELD(morvane_cv_combination, cv_mean); FIELD(morvane_cv_combination, cv_se);
  FIELD(morvane_cv_combination, index_min); FIELD(morvane_cv_combination, index_1se);
  FIELD(morvane_cv_combination, fold_error); FIELD(morvane_cv_combination, measure);
  END();
  BEGIN(morvane_stability_plan);
  FIELD(morvane_stability_plan, n_lambdas); FIELD(morvane_stability_plan, lambda);
  FIELD(morvane_stability_plan, n_fits); FIELD(morvane_stability_plan, n_rows);
  END();
  BEGIN(morvane_subsample_fit);
  FIELD(morvane_subsample_fit, size); FIELD(morvane_subsample_fit, fit);
  FIELD(morvane_subsample_fit, n_fits); FIELD(morvane_subsample_fit, n_features);
  FIELD(morvane_subsample_fit, n_lambdas); FIELD(morvane_subsample_fit, select_start);
  FIELD(morvane_subsample_fit, select_index); FIELD(morvane_subsample_fit, union_size);
  END();
  BEGIN(morvane_sweep_report);
  FIELD(morvane_sweep_report, sweeps); FIELD(morvane_sweep_report, max_change);
  FIELD(morvane_sweep_report, converged);
  END();
  /* Closes the outer object. END prints no separator, so nothing trails the last struct and the
     text stays valid JSON. */
  printf("}\n");
  /* No layout is judged here: the exit status is 0 whatever the numbers are, and a mismatch shows
     only when a reader compares them. */
  return 0;
}
