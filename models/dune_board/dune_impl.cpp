// The cameras of the Kelp3, Kelp4 and Dune lines and the factories their catalog rows hold.
#include "models/common/model_factories.h"
#include "models/common/model_impl.h"
#include "models/dune_board/dune_board.h"

LVX_MODEL_CAMERA(ImplKelp3C, CKelp3C, dune::kSpecKelp3C)
LVX_MODEL_CAMERA(ImplKelp3M, CKelp3M, dune::kSpecKelp3M)
LVX_MODEL_CAMERA(ImplKelp4C, CKelp4C, dune::kSpecKelp4C)
LVX_MODEL_CAMERA(ImplDune1C, CDune1C, dune::kSpecDune1C)
LVX_MODEL_CAMERA(ImplDune1M, CDune1M, dune::kSpecDune1M)
LVX_MODEL_CAMERA(ImplDune2C, CDune2C, dune::kSpecDune2C)
